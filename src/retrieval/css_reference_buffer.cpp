#include "retrieval/css_reference_buffer.h"

#include <algorithm>

#include "base/utf8_encode.h"
#include "retrieval/css_char_class.h"
#include "settings/ascii_case.h"
#include "settings/limits.h"

namespace tamrix {

namespace {

constexpr std::string_view DATA_SCHEME = "data:";

bool is_blank(unsigned char c)
{
    return (css_class(c) & CSS_BLANK) != 0;
}

} // namespace

CssReferenceBuffer::CssReferenceBuffer()
{
    text.reserve(MAX_URL_LENGTH);
}

void CssReferenceBuffer::begin()
{
    isOpen = true;
    full = false;
    data = false;
    tooLong = false;
    textEnd = 0;
    text.clear();
}

void CssReferenceBuffer::reset()
{
    begin();
    isOpen = false;
}

void CssReferenceBuffer::append(unsigned char c)
{
    if (!collecting())
        return;
    const bool blank = is_blank(c);
    if (blank && text.empty())
        return;
    if (text.size() == MAX_URL_LENGTH) {
        if (!blank) {
            tooLong = true;
            full = true;
        }
        return;
    }
    text.push_back(static_cast<char>(c));
    if (!blank)
        textEnd = text.size();
    if (text.size() == DATA_SCHEME.size() && equals_ignore_case(text, DATA_SCHEME)) {
        data = true;
        full = true;
    }
}

void CssReferenceBuffer::append_run(const unsigned char* from, const unsigned char* to)
{
    if (!collecting())
        return;
    if (text.empty()) {
        while (from < to && is_blank(*from))
            ++from;
        if (from == to)
            return;
    }
    const std::size_t before = text.size();
    const std::size_t count
        = std::min(MAX_URL_LENGTH - before, static_cast<std::size_t>(to - from));
    text.append(reinterpret_cast<const char*>(from), count);
    for (std::size_t at = text.size(); at > before; --at) {
        if (!is_blank(static_cast<unsigned char>(text[at - 1]))) {
            textEnd = at;
            break;
        }
    }
    if (before < DATA_SCHEME.size() && text.size() >= DATA_SCHEME.size()
        && starts_with_ignore_case(text, DATA_SCHEME)) {
        data = true;
        full = true;
        return;
    }
    for (from += count; from < to; ++from) {
        if (!is_blank(*from)) {
            tooLong = true;
            full = true;
            return;
        }
    }
}

void CssReferenceBuffer::append_code_point(std::uint32_t codePoint)
{
    for (const unsigned char byte : encode_utf8(codePoint))
        append(byte);
}

void CssReferenceBuffer::emit(const Sink& sink)
{
    if (!isOpen)
        return;
    isOpen = false;
    if (data)
        return;
    if (tooLong) {
        sink(text, false);
        return;
    }
    if (textEnd > 0)
        sink(std::string_view(text).substr(0, textEnd), true);
}

} // namespace tamrix
