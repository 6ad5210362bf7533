# The Debian packages tamrix and veldrun, one per install component:
#   cmake --build <build> --target package     (or cpack -G DEB in <build>)
# Everything else the tree builds (tests, benchmarks) belongs to no component
# and stays out.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tamrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The tamrix developers")
# A Debian control file has no licence field: /usr/share/doc/<package>/copyright
# (packaging/copyright) names it for dpkg; generators that show a licence take LICENSE.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Packages show the same modes whatever the umask of the one who built them.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tamrix veldrun)
set(CPACK_COMPONENTS_GROUPING IGNORE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAMRIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies come from the libraries the binaries are linked with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_TAMRIX_PACKAGE_NAME tamrix)
set(CPACK_DEBIAN_TAMRIX_PACKAGE_SECTION web)
# Qt draws the window's SVG icons through a plugin, which no linked library names.
set(CPACK_DEBIAN_TAMRIX_PACKAGE_DEPENDS libqt6svg6)
set(CPACK_DEBIAN_TAMRIX_PACKAGE_RECOMMENDS ca-certificates)
set(CPACK_DEBIAN_TAMRIX_DESCRIPTION
    "copy web sites into a local folder and browse them offline
tamrix copies web sites over HTTP/1.0 and HTTPS into a local folder tree,
one folder per host, and keeps each reply's headers and source URL as
extended attributes of the stored file, so that a later run fetches only
what has changed. A run follows links, inline images and applets (and, when
asked, style sheets, scripts and media) within a link scope, a depth, a type
filter and a size limit, and logs every step to an event log.

While it runs, tamrix is also a small HTTP proxy: a browser set to use it
gets the stored copy of a page, a refusal for a URL on its filter list, or
the origin server's answer relayed.

The program has a Qt window, and runs start URLs given on its command line
without one when there is no display.")

set(CPACK_DEBIAN_VELDRUN_PACKAGE_NAME veldrun)
set(CPACK_DEBIAN_VELDRUN_PACKAGE_SECTION interpreters)
set(CPACK_DEBIAN_VELDRUN_PACKAGE_SOURCE tamrix)
set(CPACK_DEBIAN_VELDRUN_PACKAGE_RECOMMENDS regina-rexx)
set(CPACK_DEBIAN_VELDRUN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/veldrun/triggers)
set(CPACK_DEBIAN_VELDRUN_DESCRIPTION
    "floating-point mathematics functions for Regina REXX
veldrun is a function package for REXX programs run by the Regina
interpreter: 33 functions for trigonometry, hyperbolic functions,
exponentials and logarithms, rounding, remainders, Bessel functions and pi.
Each reads its arguments as text, computes in double precision with the C
mathematics library and gives the value back with six decimals.

A REXX program makes them known with RxFuncAdd 'MathLoadFuncs', 'VELDRUN',
'MathLoadFuncs' and a call of MathLoadFuncs; the manual page veldrun(3)
lists them.")

include(CPack)
