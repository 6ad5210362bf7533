// IPv6 literal hosts ("[2001:db8::1]" in a URL, RFC 3986 section 3.2.2): the
// one canonical text of an address however it is written (RFC 5952), and the
// comparison of hosts that treats every spelling of one address as one host.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tamrix {

// Room for the longest canonical text ("ffff:...:255.255.255.255") and a NUL.
inline constexpr std::size_t IPV6_TEXT_CAPACITY = 46;

// A canonical address text held without allocating.
struct Ipv6Text {
    std::array<char, IPV6_TEXT_CAPACITY> bytes {}; // NUL-terminated
    std::size_t size = 0;

    std::string_view view() const { return { bytes.data(), size }; }
};

// The RFC 5952 text (lowercase hexadecimal, the longest run of zero groups
// compressed to "::", no brackets) of an IPv6 address written either bare
// ("0:0::1") or in brackets as a URL holds it ("[0:0::1]"); both give "::1".
// Nothing for any other text: unbalanced brackets, an IPv4 dotted quad (not a
// literal here), any byte but hexadecimal digits, ':' and '.' inside, and a
// zone id ("fe80::1%eth0", "fe80::1%25eth0" in a URL), which names an
// interface of this machine and so is no host of anyone's site.
std::optional<Ipv6Text> canonical_ipv6_text(std::string_view bracketedOrBare);

// The same as an owned text.
std::optional<std::string> canonical_ipv6_literal(std::string_view bracketedOrBare);

// The canonical address of a host that is an IPv6 literal in brackets
// ("[::1]"); nothing for a name, a dotted quad, or brackets around anything
// but an address.
std::optional<Ipv6Text> bracketed_ipv6(std::string_view host);

// True when two hosts are one: for two IPv6 literals in brackets, equal
// addresses; otherwise equal texts ignoring ASCII letter case.
bool same_host(std::string_view a, std::string_view b);

} // namespace tamrix
