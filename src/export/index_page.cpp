#include "export/index_page.h"

#include "export/export_names.h"

namespace tamrix {

namespace {

void append_html_text(std::string_view text, std::string& out)
{
    for (const char c : text) {
        switch (c) {
        case '&':
            out.append("&amp;");
            break;
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        case '"':
            out.append("&quot;");
            break;
        default:
            out.push_back(c);
        }
    }
}

} // namespace

std::string index_page(const std::vector<ManifestHost>& hosts, std::time_t when)
{
    char date[64] = "";
    std::tm parts {};
    if (gmtime_r(&when, &parts))
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", &parts);
    std::string page = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>Exported sites</title>\n</head>\n<body>\n<h1>Exported sites</h1>\n"
                       "<p>Exported on ";
    page.append(date);
    page.append(".</p>\n<ul>\n");
    for (const ManifestHost& host : hosts) {
        page.append("<li><a href=\"");
        std::string link;
        append_path_encoded(host.start, link);
        append_html_text(link, page);
        page.append("\">");
        append_html_text(host.host, page);
        page.append("</a></li>\n");
    }
    page.append("</ul>\n</body>\n</html>\n");
    return page;
}

} // namespace tamrix
