/*
 * Checks the service's request handling from the smallest helpers up to a complete reply, all
 * inside the test process. The port, query, number, Host and token rules are called directly with
 * tables of inputs and expected results. The router and body tests send requests through
 * guarded_route with a small route table, so the access checks, the handler and the turning of
 * exceptions into replies all take part. The state shared between tests is the job state, whose
 * lock a failing route takes and must give back.
 */
#include "doclayer/src/bin/varno_docsvc/http.hpp"

#include <gtest/gtest.h>

#include "doclayer/src/bin/varno_docsvc/config.hpp"
#include "doclayer/src/bin/varno_docsvc/routes.hpp"
#include "doclayer/src/bin/varno_docsvc/server.hpp"
#include "doclayer/src/service/job_state.hpp"

namespace varno::docsvc {
namespace {

using nlohmann::json;

// A value counts only if the whole text is a number in range; everything else falls back to 8756.
// One trailing space is enough for that, and 65536 falls back instead of wrapping to 0. An
// explicit "0" is a valid value and must not be mistaken for an unset one.
TEST(DocsvcPortRule, OnlyPlainUnsignedNumbersUpTo65535) {
  struct Case {
    std::optional<std::string_view> value;
    std::uint16_t port;
  };
  const Case cases[] = {
      {std::nullopt, 8756}, {"9000", 9000},  {"+9000", 9000}, {"0", 0},
      {"65535", 65535},     {"0009", 9},     {"9000 ", 8756}, {" 9000", 8756},
      {"-1", 8756},         {"65536", 8756}, {"", 8756},      {"abc", 8756},
      {"+", 8756},          {"-", 8756},     {"++1", 8756},   {"99999999999999999999999", 8756},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(port_from_text(c.value), c.port) << (c.value ? *c.value : "(unset)");
  }
}

// Values come back undecoded, so "a%20b" and "a+b" stay as written. A missing name and a name with
// nothing after "=" both give the empty string; a caller cannot tell them apart by the result.
TEST(DocsvcQueryParam, RawValuesOfTheFirstMatchingPiece) {
  struct Case {
    const char *url;
    const char *name;
    const char *value;
  };
  const Case cases[] = {
      {"/page_img?src=drafts&i=0&t=a%20b", "t", "a%20b"},
      {"/page_img?t=a+b", "t", "a+b"},
      {"/page_img", "t", ""},
      {"/page_img?src=x", "t", ""},
      {"/x?t&t=2", "t", "2"},   // a piece without "=" is skipped
      {"/x?t=a=b", "t", "a=b"}, // everything after the first "="
      {"/x?T=1&t=2", "t", "2"}, // names are case-sensitive
      {"/x?t=1&t=2", "t", "1"},
      {"/x?a=1?t=2", "t", ""}, // the query ends at the next "?"
      {"/x?from=", "from", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(query_param(c.url, c.name), c.value) << c.url;
  }
}

// The upper bound is the full 64-bit range: 18446744073709551615 is accepted, and one more is
// refused instead of wrapping to 0. Refusal is an empty optional, which keeps bad input distinct
// from a real 0.
TEST(DocsvcUnsignedDecimal, FromParameter) {
  EXPECT_EQ(parse_unsigned_decimal("+5"), 5u);
  EXPECT_EQ(parse_unsigned_decimal("18446744073709551615"), UINT64_MAX);
  for (const char *bad : {"", "+", "-1", "abc", "1a", "18446744073709551616", " 1"}) {
    EXPECT_FALSE(parse_unsigned_decimal(bad).has_value()) << bad;
  }
}

// Header name and host are compared without regard to case, and a port after the host does not
// matter. A request with no Host header passes, while one with an empty value is refused. The
// whole host must match, so "localhost.evil" gains nothing from its beginning.
TEST(DocsvcAccessChecks, HostRule) {
  struct Case {
    std::vector<Header> headers;
    bool allowed;
  };
  const Case cases[] = {
      {{{"Host", "LOCALHOST:8756"}}, true},
      {{{"host", "127.0.0.1"}}, true},
      {{{"HOST", "[::1]:8756"}}, true},
      {{}, true},
      {{{"Host", "example.test:8756"}}, false},
      {{{"Host", ""}}, false},
      {{{"Host", "localhost.evil:80"}}, false},
      {{{"Host", "evil"}, {"Host", "localhost"}}, false}, // only the first Host header counts
      {{{"Host", "localhost"}, {"Host", "evil"}}, true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(host_allowed(c.headers), c.allowed) << (c.headers.empty() ? "(none)" : c.headers[0].second);
  }
}

// The header name ignores case but the token must match byte for byte, so a shorter "to" and a
// longer "tok " both fail. Unlike the Host rule, where the first header decides, a wrong token
// header does not spoil a right one after it.
TEST(DocsvcAccessChecks, TokenRule) {
  struct Case {
    std::vector<Header> headers;
    bool valid;
  };
  const Case cases[] = {
      {{{"X-Varno-Token", "tok"}}, true},
      {{{"x-varno-token", "tok"}}, true},
      {{{"X-VARNO-TOKEN", "tok"}}, true},
      {{{"X-Varno-Token", "TOK"}}, false},
      {{{"X-Varno-Token", "tok "}}, false},
      {{{"X-Varno-Token", "to"}}, false},
      {{{"X-Varno-Token", "bad"}, {"X-Varno-Token", "tok"}}, true}, // any one header suffices
      {{{"Authorization", "tok"}}, false},
      {{}, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(has_valid_token(c.headers, "tok"), c.valid) << (c.headers.empty() ? "(none)" : c.headers[0].second);
  }
  // The edges of the comparison: two empty strings are equal, and strings of different length are
  // not, even when one of them is empty.
  EXPECT_TRUE(constant_time_equals("", ""));
  EXPECT_FALSE(constant_time_equals("a", ""));
}

// A table with one route of each kind, plus one that fails.
RouteTable test_table() {
  RouteTable table;
  table.add("GET", "/health", [](Request &) { return json_response(json{{"ok", true}}, 200); });
  table.add("GET", "/page_img", [](Request &) { return json_response(json{{"img", true}}, 200); });
  table.add("GET", "/result", [](Request &) { return json_response(json{{"result", true}}, 200); });
  // The strict reader returns either the parsed body or a finished error reply. The handler has to
  // test for the reply first and pass it on unchanged, since std::get<json> would throw on it.
  table.add("POST", "/strict", [](Request &request) {
    auto body = read_json_body_strict(request);
    if (auto *reply = std::get_if<Reply>(&body)) {
      return *reply;
    }
    return json_response(json{{"body", std::get<json>(body)}}, 200);
  });
  // The lenient reader has no error branch: a body it cannot parse becomes an empty object, so
  // this route answers 200 for every body in the table below.
  table.add("POST", "/lenient", [](Request &request) {
    return json_response(json{{"body", read_json_body(request)}}, 200);
  });
  // The return type must be spelled out. The lambda only throws, so without it the type would be
  // deduced as void and would not fit a handler that returns a Reply.
  table.add("GET", "/boom", [](Request &) -> Reply {
    auto job = doclayer::lock_job_state(); // held while failing: must be released by the unwind
    throw std::logic_error("unexpected state");
  });
  return table;
}

struct Routed {
  unsigned status;
  std::string body;
};

// `token` is what the service expects, while `headers` holds what the client sent; a test can vary
// either alone. Going through guarded_route rather than calling the handler means a throwing
// handler still yields a status and a body to compare.
Routed route(const RouteTable &table, std::string method, std::string target, std::vector<Header> headers,
             std::string token = "tok", std::string body = {}) {
  auto request = make_request(std::move(method), std::move(target), std::move(headers), std::move(body));
  request.token = std::move(token);
  auto reply = guarded_route(table, request);
  return {reply.status, reply.body};
}

// Fixes the order of the checks: Host first, then token, then the route lookup. A bad Host
// therefore wins over a good token, and an unknown path without a token answers 403, not 404.
TEST(DocsvcRouter, AccessAndDispatchTable) {
  auto table = test_table();
  const Header token{"X-Varno-Token", "tok"};
  const Header bad_host{"Host", "example.test:8756"};
  struct Case {
    std::string method;
    std::string target;
    std::vector<Header> headers;
    std::string token;
    unsigned status;
    std::string body;
  };
  // The near misses of /health carry a token on purpose, because only the exact path is exempt and
  // they would otherwise stop at 403 before the lookup. Paths match literally: a trailing slash, a
  // capital or a percent escape makes another path. The `t` parameter is accepted as a token for
  // /page_img but not for /result.
  const Case cases[] = {
      {"GET", "/health", {}, "tok", 200, R"({"ok":true})"},
      {"GET", "/health?x=1", {}, "tok", 200, R"({"ok":true})"},
      {"POST", "/health", {}, "tok", 404, R"({"error":"bilinmeyen uç"})"}, // exempt from the token, not a route
      {"GET", "/health/", {token}, "tok", 404, R"({"error":"bilinmeyen uç"})"},
      {"GET", "/Health", {token}, "tok", 404, R"({"error":"bilinmeyen uç"})"},
      {"GET", "/%68ealth", {token}, "tok", 404, R"({"error":"bilinmeyen uç"})"},
      {"PUT", "/result", {token}, "tok", 404, R"({"error":"bilinmeyen uç"})"},
      {"GET", "/health", {bad_host}, "tok", 403, R"({"error":"geçersiz Host"})"},
      {"GET", "/result", {bad_host, token}, "tok", 403, R"({"error":"geçersiz Host"})"},
      {"GET", "/result", {}, "tok", 403, R"({"error":"yetkisiz"})"},
      {"GET", "/result?t=tok", {}, "tok", 403, R"({"error":"yetkisiz"})"},
      {"GET", "/result", {{"x-varno-token", "tok"}}, "tok", 200, R"({"result":true})"},
      {"GET", "/result", {}, "", 200, R"({"result":true})"}, // empty token: checks off
      {"GET", "/page_img?src=drafts&t=tok", {}, "tok", 200, R"({"img":true})"},
      {"GET", "/page_img?t=TOK", {}, "tok", 403, R"({"error":"yetkisiz"})"},
      {"GET", "/unknown", {token}, "tok", 404, R"({"error":"bilinmeyen uç"})"},
      {"GET", "/unknown", {}, "tok", 403, R"({"error":"yetkisiz"})"}, // the token check comes first
  };
  for (const auto &c : cases) {
    auto got = route(table, c.method, c.target, c.headers, c.token);
    EXPECT_EQ(got.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(got.body, c.body) << c.method << " " << c.target;
  }
}

// The handler takes the job lock and then throws. guarded_route must catch the exception after the
// unwind has released the lock, answer 500 and write one fixed line to stderr. Both texts are
// compared exactly, so the exception's own message may appear in neither.
TEST(DocsvcRouter, FailingHandlerAnswers500AndLeavesTheStateUsable) {
  auto table = test_table();
  testing::internal::CaptureStderr();
  auto got = route(table, "GET", "/boom", {{"X-Varno-Token", "tok"}});
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got.status, 500u);
  EXPECT_EQ(got.body, "{\"error\":\"iç hata (panik)\"}");
  EXPECT_EQ(err, "[HATA] istek işlenirken iç hata (panik) — bağlantı 500 ile kapatıldı\n");
  auto job = doclayer::lock_job_state(); // would deadlock if the failing handler kept the lock
  EXPECT_FALSE(to_string(job->state).empty());
}

TEST(DocsvcBodyReaders, StrictAndLenient) {
  auto table = test_table();
  const Header token{"X-Varno-Token", "tok"};
  struct Case {
    std::string body;
    unsigned strict_status;
    // Only the beginning of the strict reply is compared, because an error text continues with the
    // JSON parser's own wording.
    std::string strict_prefix;
    std::string lenient;
  };
  // For depth 2 this gives "[[]]": the number of opening brackets is the nesting depth.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The real depth here is 1. The 300 brackets sit inside a string, and the escaped quote before
  // "{" does not end it, so a depth check that counts raw characters would wrongly refuse this
  // body.
  const std::string brackets_in_text = "[\"" + std::string(300, '[') + "\\\"{\"]";
  // Depth 128 is the last one accepted; at 129 the error names column 129, the bracket that goes
  // too deep. A body of nothing but whitespace, Unicode spaces included, counts as an empty
  // object. Invalid UTF-8 gets a different message from malformed JSON.
  const Case cases[] = {
      {nested(128), 200, R"({"body":)" + nested(128) + "}", R"({"body":)" + nested(128) + "}"},
      // Deeper values are refused before anything could copy or write them recursively.
      {nested(129), 400, R"({"error":"istek gövdesi geçersiz JSON: parse error at line 1, column 129)",
       R"({"body":{}})"},
      {"{\"a\":\n" + nested(100000) + "}", 400, R"({"error":"istek gövdesi geçersiz JSON: parse error at line 2)",
       R"({"body":{}})"},
      {brackets_in_text, 200, R"({"body":)" + brackets_in_text + "}", R"({"body":)" + brackets_in_text + "}"},
      {"", 200, R"({"body":{}})", R"({"body":{}})"},
      {" \n\t\u00a0\u2003", 200, R"({"body":{}})", R"({"body":{}})"},
      {"{\"a\":[1,\"ş\"]}", 200, R"({"body":{"a":[1,"ş"]}})", R"({"body":{"a":[1,"ş"]}})"},
      {"[1]", 200, R"({"body":[1]})", R"({"body":[1]})"},
      {"{", 400, R"({"error":"istek gövdesi geçersiz JSON: )", R"({"body":{}})"},
      {"{\"a\":1} x", 400, R"({"error":"istek gövdesi geçersiz JSON: )", R"({"body":{}})"},
      {"{\"a\":\"\xff\"}", 400, R"({"error":"istek gövdesi okunamadı: )", R"({"body":{}})"},
  };
  for (const auto &c : cases) {
    auto strict = route(table, "POST", "/strict", {token}, "tok", c.body);
    EXPECT_EQ(strict.status, c.strict_status) << c.body;
    EXPECT_EQ(strict.body.substr(0, c.strict_prefix.size()), c.strict_prefix) << c.body;
    auto lenient = route(table, "POST", "/lenient", {token}, "tok", c.body);
    EXPECT_EQ(lenient.status, 200u) << c.body;
    EXPECT_EQ(lenient.body, c.lenient) << c.body;
  }
  // The parser's message carries line and column.
  auto got = route(table, "POST", "/strict", {token}, "tok", "{\n  \"a\": }");
  EXPECT_NE(got.body.find("line 2"), std::string::npos) << got.body;
}

TEST(DocsvcBodyReaders, StrictReadsAtMost64MiB) {
  // A valid document padded past the limit: only the first 64 MiB are read, which end inside the padding.
  std::string body = "{\"a\":1}";
  // The JSON takes 7 bytes and spaces fill the rest, which puts the "x" at index limit + 9, well
  // past the last byte read. If the whole body were parsed, the "x" would be trailing garbage and
  // the result an error reply.
  body.resize(strict_body_limit + 10, ' ');
  body.back() = 'x';
  auto request = make_request("POST", "/strict", {}, body);
  auto parsed = read_json_body_strict(request);
  ASSERT_TRUE(std::holds_alternative<json>(parsed)) << "the trailing x lies beyond the limit and is not read";
  EXPECT_EQ(std::get<json>(parsed), json({{"a", 1}}));
}

// A member of the wrong type never stands in for its default: a string "false" is no flag, a number in quotes no
// number, and a body that is not an object has no members at all.
TEST(DocsvcBodyReaders, MembersOnlyOfTheirOwnType) {
  const json body = json::parse(R"({"t":"metin","b":false,"n":72.5,"i":-3,"s":"false","q":"150","z":null,
                                    "a":[1],"o":{"t":"iç"}})");
  EXPECT_EQ(body_text(body, "t"), "metin");
  EXPECT_EQ(body_flag(body, "b"), false);
  EXPECT_EQ(body_number(body, "n"), 72.5);
  EXPECT_EQ(body_number(body, "i"), -3.0);
  // "yok" is a key the body does not have; the other keys exist with another type. Missing, null
  // and wrong type all give the same empty optional. The integer -3 above does count as a number
  // and comes back as -3.0.
  for (const char *key : {"s", "q", "z", "a", "o", "yok"}) {
    EXPECT_EQ(body_flag(body, key), std::nullopt) << key;
    EXPECT_EQ(body_number(body, key), std::nullopt) << key;
  }
  for (const char *key : {"b", "n", "z", "a", "o", "yok"}) {
    EXPECT_EQ(body_text(body, key), std::nullopt) << key;
  }
  // body_member returns a pointer into the body itself, so it is valid only as long as the body
  // is. This is also where a null member and a missing one differ: the first has an address, the
  // second gives nullptr.
  EXPECT_EQ(body_member(body, "z"), &body["z"]);
  EXPECT_EQ(body_member(body, "yok"), nullptr);
  // The array and the string both contain "t", but as a value rather than as a member name, so the
  // lookup must find nothing in them.
  for (const json &other : {json::array({"t"}), json("t"), json(nullptr), json(1)}) {
    EXPECT_EQ(body_member(other, "t"), nullptr) << other.dump();
    EXPECT_EQ(body_text(other, "t"), std::nullopt) << other.dump();
  }
}

// Keys are sorted and non-ASCII text stays as UTF-8, while control characters are escaped. The
// double 1.0 keeps its decimal point and the integer 1 has none, so clients can rely on stable
// bytes.
TEST(DocsvcJsonReply, CompactSortedUtf8WithReplacement) {
  auto reply = json_response(json{{"z", 1}, {"a", "ş\n"}, {"m", {{"b", 1.0}, {"a", nullptr}}}}, 201);
  EXPECT_EQ(reply.status, 201u);
  EXPECT_EQ(reply.body, "{\"a\":\"ş\\n\",\"m\":{\"a\":null,\"b\":1.0},\"z\":1}");
  ASSERT_EQ(reply.headers.size(), 1u);
  EXPECT_EQ(reply.headers[0], (Header{"Content-Type", "application/json; charset=utf-8"}));
  // The JSON library's default is to throw when it writes invalid UTF-8. The reply must replace
  // the bad byte with U+FFFD, the bytes EF BF BD, so that one broken string does not cost the
  // whole answer.
  auto invalid = json_response(json{{"e", std::string("a\xff")}}, 200);
  EXPECT_EQ(invalid.body, "{\"e\":\"a\xEF\xBF\xBD\"}");
}

} // namespace
} // namespace varno::docsvc
