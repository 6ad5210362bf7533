// The notebook page "Links" (1800): whether and how far a run follows links,
// the type filter with its extension lists, the depth and size limits and
// the number of retries.
#pragma once

#include "ui/notebook_page.h"

namespace tamrix {

inline constexpr int ID_PAGE_LINKS = 1800;
inline constexpr int ID_LINKS_GROUP = 1801;
inline constexpr int ID_LINKS_HELP = 1802;
inline constexpr int ID_SCOPE_ALL = 1803;
inline constexpr int ID_SCOPE_SAME_SERVER = 1804;
inline constexpr int ID_SCOPE_DOWN = 1805;
inline constexpr int ID_TYPES_ALL = 1806;
inline constexpr int ID_TYPES_INCLUDING = 1807;
inline constexpr int ID_TYPES_EXCLUDING = 1808;
inline constexpr int ID_INCLUDED_EXTENSIONS = 1809;
inline constexpr int ID_EXCLUDED_EXTENSIONS = 1810;
inline constexpr int ID_MAX_DEPTH_ON = 1811;
inline constexpr int ID_MAX_DEPTH = 1812;
inline constexpr int ID_MAX_SIZE_ON = 1813;
inline constexpr int ID_MAX_SIZE = 1814;
inline constexpr int ID_LINKS_NONE = 1815;
inline constexpr int ID_RETRIES_LABEL = 1816;
inline constexpr int ID_RETRIES = 1817;

inline constexpr int EXTENSIONS_TEXT_LIMIT = 100;

class LinksPage : public NotebookPage {
public:
    LinksPage(const DialogContext& context, QWidget* parent);

    // Puts the focus on "none". Called once the page sits in the notebook,
    // as moving it there would drop the focus again.
    void focus_first_control();

    // Scope, type filter, ext and exclExt, the depth and size limits and
    // maxRetries; numbers are read from disabled fields too.
    void write_back() override;

private:
    void fill_scope(std::uint32_t flags);
    void fill_types(std::uint32_t flags);
    // Each entry field enabled exactly while its button or box is on;
    // disabled fields keep their text.
    void update_enabling();

    QRadioButton* none = nullptr;
    QRadioButton* all = nullptr;
    QRadioButton* sameServer = nullptr;
    QRadioButton* down = nullptr;
    QRadioButton* allTypes = nullptr;
    QRadioButton* including = nullptr;
    QRadioButton* excluding = nullptr;
    QLineEdit* included = nullptr;
    QLineEdit* excluded = nullptr;
    QCheckBox* depthOn = nullptr;
    QLineEdit* depth = nullptr;
    QCheckBox* sizeOn = nullptr;
    QLineEdit* size = nullptr;
};

} // namespace tamrix
