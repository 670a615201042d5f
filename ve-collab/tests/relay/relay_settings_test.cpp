// The relay's address as endpoints read it, and the relay program's command line.
#include <gtest/gtest.h>

#include "relay_options.hpp"
#include "ve_collab/transport/relay_url.hpp"

namespace {

using ve_collab::transport::parse_relay_url;

// Besides splitting the URL, the rows fix its canonical text: a final slash is added, port 443 is
// left out, and an IPv6 host loses its brackets in the host field but gets them back in the text.
TEST(RelayUrl, AcceptsHostAndPortOnly) {
    struct Row {
        const char* text;
        const char* host;
        int port;
        const char* canonical;
    };
    const Row rows[] = {
        {"https://relay.example.org/", "relay.example.org", 443, "https://relay.example.org/"},
        {"https://relay.example.org", "relay.example.org", 443, "https://relay.example.org/"},
        {"https://127.0.0.1:4443/", "127.0.0.1", 4443, "https://127.0.0.1:4443/"},
        {"https://[::1]:8443/", "::1", 8443, "https://[::1]:8443/"},
        {"https://relay.example.org:443/", "relay.example.org", 443, "https://relay.example.org/"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto url = parse_relay_url(row.text);
        // Must be an assertion that ends the test, because the lines below dereference the result.
        ASSERT_TRUE(url.has_value()) << url.error();
        EXPECT_EQ(url->host, row.host);
        EXPECT_EQ(url->port, row.port);
        EXPECT_EQ(url->text(), row.canonical);
    }
    // An address literal and a DNS name have to be told apart, and the first row type above does
    // not check this.
    EXPECT_TRUE(parse_relay_url("https://10.0.0.1/")->host_is_address());
    EXPECT_FALSE(parse_relay_url("https://relay.example.org/")->host_is_address());
}

TEST(RelayUrl, RefusesAnythingElse) {
    // Each text breaks one rule, such as the scheme, a missing host, user data, a path or a query.
    // The ports 0 and 99999 lie on either side of the valid range 1 to 65535.
    for (const char* text : {"http://relay.example.org/", "relay.example.org", "https:///", "https://user:pw@relay.example.org/",
                             "https://relay.example.org/path", "https://relay.example.org/?q=1", "https://relay.example.org:0/",
                             "https://relay.example.org:99999/", ""}) {
        SCOPED_TRACE(text);
        auto url = parse_relay_url(text);
        ASSERT_FALSE(url.has_value());
        EXPECT_TRUE(url.error().starts_with("bad relay url: ")) << url.error();
    }
}

TEST(RelayOptions, DefaultsAndEachOption) {
    using ve_collab::relay::parse_relay_options;
    // Only the two required options are given, so everything else read below is a default. The
    // list holds arguments alone, without the program name.
    auto defaults = parse_relay_options({"--cert", "c.pem", "--key", "k.pem"});
    ASSERT_TRUE(defaults.has_value()) << defaults.error();
    EXPECT_EQ(defaults->listen.to_string(), "0.0.0.0:443");
    EXPECT_EQ(defaults->max_endpoints, 10'000u);
    EXPECT_EQ(defaults->max_splices_per_endpoint, 64u);
    EXPECT_EQ(defaults->max_connections_per_second, 20u);

    // Every optional value differs from its default, so an option that is parsed but not stored
    // would show.
    auto set = parse_relay_options({"--listen", "127.0.0.1:9000", "--cert", "c.pem", "--key", "k.pem", "--max-endpoints",
                                    "5", "--max-splices-per-endpoint", "2", "--max-connections-per-second", "7"});
    ASSERT_TRUE(set.has_value()) << set.error();
    EXPECT_EQ(set->listen.to_string(), "127.0.0.1:9000");
    EXPECT_EQ(set->cert_file, "c.pem");
    EXPECT_EQ(set->key_file, "k.pem");
    EXPECT_EQ(set->max_endpoints, 5u);
    EXPECT_EQ(set->max_splices_per_endpoint, 2u);
    EXPECT_EQ(set->max_connections_per_second, 7u);

    struct Bad {
        std::vector<std::string> args;
        // Looked for anywhere in the error text, so the parser may add more around it.
        const char* says;
    };
    // Apart from the missing --cert or --key cases and --help, each row has both required options
    // and then one mistake. "12x" shows that a number followed by other characters is refused and
    // not read as 12. --help also comes back as an error, whose text is the usage.
    const Bad bad[] = {
        {{"--cert", "c.pem"}, "--cert and --key are required"},
        {{"--cert", "c.pem", "--key", "k.pem", "--listen", "nowhere"}, "--listen: not an address and port"},
        {{"--cert", "c.pem", "--key", "k.pem", "--max-endpoints", "0"}, "--max-endpoints: not a positive number"},
        {{"--cert", "c.pem", "--key", "k.pem", "--max-endpoints", "12x"}, "--max-endpoints: not a positive number"},
        {{"--cert", "c.pem", "--key"}, "--key needs a value"},
        {{"--cert", "c.pem", "--key", "k.pem", "--insecure", "1"}, "unknown option --insecure"},
        {{"--help"}, "usage: kestrova-relay"},
    };
    for (const auto& row : bad) {
        auto r = parse_relay_options(row.args);
        ASSERT_FALSE(r.has_value()) << row.says;
        EXPECT_NE(r.error().find(row.says), std::string::npos) << r.error();
    }
}

}  // namespace
