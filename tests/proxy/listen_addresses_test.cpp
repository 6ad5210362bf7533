// The ListenAddress text: which addresses the proxy listens on, and which
// entry spoils a list.
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "proxy/listen_addresses.h"

namespace tamrix {
namespace {

// "address port" of a parsed entry, as inet_ntop writes it.
std::string text_of(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        sockaddr_in in {};
        std::memcpy(&in, &address, sizeof in);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        return std::string(text) + " " + std::to_string(ntohs(in.sin_port));
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 in6 {};
        std::memcpy(&in6, &address, sizeof in6);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        return std::string(text) + " " + std::to_string(ntohs(in6.sin6_port));
    }
    return "family " + std::to_string(address.ss_family);
}

TEST(ProxyListenAddresses, ListsAndTheirBadEntries)
{
    struct Case {
        std::string text;
        std::vector<std::string> addresses; // without the port
        const char* badEntry; // null: none
    };

    const Case cases[] = {
        { "", { "127.0.0.1" }, nullptr },
        { " ,\t, ", { "127.0.0.1" }, nullptr },
        { "127.0.0.1", { "127.0.0.1" }, nullptr },
        { "0.0.0.0", { "0.0.0.0" }, nullptr },
        { "10.1.2.3", { "10.1.2.3" }, nullptr },
        { "::1", { "::1" }, nullptr },
        { "::", { "::" }, nullptr },
        { "2001:db8::7", { "2001:db8::7" }, nullptr },
        { "::ffff:127.0.0.1", { "::ffff:127.0.0.1" }, nullptr },
        { "127.0.0.1 ::1", { "127.0.0.1", "::1" }, nullptr },
        { "127.0.0.1,::1", { "127.0.0.1", "::1" }, nullptr },
        { "::1 127.0.0.1", { "::1", "127.0.0.1" }, nullptr },
        { "  127.0.0.1 ,\t::1,", { "127.0.0.1", "::1" }, nullptr },
        { "127.0.0.1,,, 10.1.2.3", { "127.0.0.1", "10.1.2.3" }, nullptr },
        // The same address twice would be a second bind of one port.
        { "::1 127.0.0.1 0:0:0:0:0:0:0:1 127.0.0.1", { "::1", "127.0.0.1" }, nullptr },
        { "localhost", {}, "localhost" },
        { "127.0.0.1 localhost", {}, "localhost" },
        { "127.0.0.1;::1", {}, "127.0.0.1;::1" },
        { "[::1]", {}, "[::1]" },
        { "::1%lo", {}, "::1%lo" },
        { "127.1", {}, "127.1" },
        { "::1 256.0.0.1 nothing", {}, "256.0.0.1" },
        { "127.0.0.1:3128", {}, "127.0.0.1:3128" },
        { "::1::2", {}, "::1::2" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        const ListenAddressList list = parse_listen_addresses(c.text, 3128);
        std::vector<std::string> expected;
        for (const std::string& address : c.addresses)
            expected.push_back(address + " 3128");
        std::vector<std::string> got;
        for (const sockaddr_storage& address : list.addresses)
            got.push_back(text_of(address));
        EXPECT_EQ(got, expected);
        EXPECT_EQ(list.badEntry.value_or("(none)"), c.badEntry ? c.badEntry : "(none)");
    }
}

} // namespace
} // namespace tamrix
