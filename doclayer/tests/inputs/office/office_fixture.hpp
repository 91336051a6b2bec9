// Helpers of the office reader tests: files written into a scratch folder and read through the public entry.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/src/text.hpp"
#include "doclayer/src/inputs/office/office.hpp"
#include "doclayer/src/inputs/office/readers.hpp"
#include "doclayer/tests/support/test_support.hpp"
#include "doclayer/tests/support/zip_writer.hpp"

namespace varno::testing {

// Paths returned by file() and zip() lie inside dir, so the folder object has to outlive the
// reads. Reusing a name targets the same path, so a test that does so must read the first file
// before writing the next.
struct OfficeFolder {
  ScratchDir dir{"varno_office"};

  std::filesystem::path file(const std::string &name, const std::string &bytes) {
    const auto path = dir.path / name;
    write_file(path, bytes);
    return path;
  }
  // Sets just the name and data of a ZipMember and leaves the other fields at their defaults. A
  // test that needs a false declared size builds the ZipMember list itself and calls write_zip, as
  // MemberCeilings does.
  std::filesystem::path zip(const std::string &name, const std::vector<std::pair<std::string, std::string>> &members) {
    std::vector<ZipMember> list;
    for (const auto &[member, data] : members)
      list.push_back({member, data});
    const auto path = dir.path / name;
    write_zip(path, list);
    return path;
  }
};

// The extension as the callers form it: lower-cased, with its dot.
inline std::expected<doclayer::OfficeContent, std::string>
extract(const std::filesystem::path &path, const doclayer::OfficeLimits &limits = {.log = base::log_to_stderr}) {
  return doclayer::extract_office_document(path, base::lower_unicode(path.extension().string()), limits);
}

// A failed read is recorded without ending the test, and the caller goes on with an empty string.
// A test that expects empty Markdown therefore still fails when the reader returned an error.
inline std::string markdown_of(const std::filesystem::path &path,
                               const doclayer::OfficeLimits &limits = {.log = base::log_to_stderr}) {
  const auto result = extract(path, limits);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
  return result ? result->markdown : std::string();
}

inline std::string error_of(const std::filesystem::path &path,
                            const doclayer::OfficeLimits &limits = {.log = base::log_to_stderr}) {
  const auto result = extract(path, limits);
  EXPECT_FALSE(result.has_value());
  return result ? std::string() : result.error();
}

// A WordprocessingML document around a body.
inline std::string word_document(const std::string &body) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
         body + "</w:body></w:document>";
}
// The text enters the XML as it stands, so the caller has to escape characters such as & first.
inline std::string para(const std::string &text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

} // namespace varno::testing
