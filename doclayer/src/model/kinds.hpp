#pragma once

// The closed sets of names that page records, counters and replies carry: the kind of an input document, the
// source of a page and the kind of a job. Each set has one table mapping its values to the exact text written into
// records and replies; everything else works with the enum.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace varno::doclayer {

// A table of (value, text) pairs: the one mapping between an enum and its written form.
template <class E, std::size_t N> using EnumNames = std::array<std::pair<E, std::string_view>, N>;

template <class E, std::size_t N> constexpr std::string_view enum_name(const EnumNames<E, N> &names, E value) {
  for (const auto &[v, text] : names)
    if (v == value)
      return text;
  return {};
}

template <class E, std::size_t N>
constexpr std::optional<E> enum_value(const EnumNames<E, N> &names, std::string_view text) {
  for (const auto &[v, name] : names)
    if (name == text)
      return v;
  return std::nullopt;
}

// The kind of an input document, which decides the reader it goes to.
enum class DocumentKind { Udf, Pdf, Office, Img, Other };

inline constexpr EnumNames<DocumentKind, 5> document_kind_names = {{
    {DocumentKind::Udf, "udf"},
    {DocumentKind::Pdf, "pdf"},
    {DocumentKind::Office, "office"},
    {DocumentKind::Img, "img"},
    {DocumentKind::Other, "other"},
}};

constexpr std::string_view to_string(DocumentKind kind) { return enum_name(document_kind_names, kind); }
constexpr std::optional<DocumentKind> parse_document_kind(std::string_view text) {
  return enum_value(document_kind_names, text);
}

// How a page's text was obtained, written under the record's `source`: the text layer alone (`Dijital`), the text
// layer with regions still to recognise (`Karma`), recognition of the page image (`Ocr`), a page that could not be
// processed (`Hata`), a document that is text only (`Office`), or the text of a court file (`UdfMetin`).
enum class PageSource { Dijital, Karma, Ocr, Hata, Office, UdfMetin };

inline constexpr EnumNames<PageSource, 6> page_source_names = {{
    {PageSource::Dijital, "dijital"},
    {PageSource::Karma, "karma"},
    {PageSource::Ocr, "ocr"},
    {PageSource::Hata, "hata"},
    {PageSource::Office, "office"},
    {PageSource::UdfMetin, "udf-metin"},
}};

constexpr std::string_view to_string(PageSource source) { return enum_name(page_source_names, source); }
constexpr std::optional<PageSource> parse_page_source(std::string_view text) {
  return enum_value(page_source_names, text);
}

// The kind of a job, written into the job state (the status reply's `kind`) and naming the job in its report.
enum class JobKind { Process, Analyze, Recognize };

inline constexpr EnumNames<JobKind, 3> job_kind_names = {{
    {JobKind::Process, "process"},
    {JobKind::Analyze, "analyze"},
    {JobKind::Recognize, "recognize"},
}};

constexpr std::string_view to_string(JobKind kind) { return enum_name(job_kind_names, kind); }
constexpr std::optional<JobKind> parse_job_kind(std::string_view text) { return enum_value(job_kind_names, text); }

} // namespace varno::doclayer
