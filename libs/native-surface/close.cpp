/*
 * Turns parsed JSON into records of unsaved documents and renders save and quit outcomes as text.
 * The public readers pass through `read_at`, which refuses repeated keys below the pointer and
 * then hands the value found there to a reader that sees values alone. Those value readers
 * describe their record as a table of fields whose setters write into a local result, and
 * `list_into` lets one of them serve for a whole array. The first error ends a read and is
 * returned in place of the record, so a caller gets no half-filled result.
 */
#include "native-surface/close.hpp"

#include "base/text.hpp"
#include "native-surface/record_reading.hpp"

#include <fmt/format.h>

namespace tessary::native_surface {
namespace {

namespace sj = base::strict_json;

std::string text_form(const UnsavedDocument& document) {
  return fmt::format(
      "UnsavedDocument {{ title: {}, path: {} }}", base::quoted(document.title),
      document.path ? fmt::format("Some({})", base::quoted(*document.path)) : "None");
}

// A field reader for a list whose entries `read_entry` reads.
template <class T, class ReadEntry>
sj::FieldReader list_into(std::vector<T>& target, ReadEntry read_entry) {
  // The returned reader keeps a reference to `target` but its own copy of `read_entry`, so
  // `target` must outlive the reader.
  return [&target, read_entry](const nlohmann::json& value) -> base::Result<void> {
    if (!value.is_array()) return std::unexpected(sj::invalid_type(value, "a sequence"));
    // Entries gather in a local vector and replace `target` at the end, so a bad entry leaves
    // `target` as it was.
    std::vector<T> entries;
    for (const auto& element : value) {
      auto entry = read_entry(element);
      if (!entry) return std::unexpected(std::move(entry.error()));
      entries.push_back(std::move(*entry));
    }
    target = std::move(entries);
    return {};
  };
}

// The readers below see values only: repeated keys are refused once, for the whole value that
// a public reader was asked for.
base::Result<UnsavedDocument> read_document_value(const nlohmann::json& value) {
  UnsavedDocument result;
  // The flag says whether the key is required; the setters write into `result`, so the table must
  // not outlive it.
  const sj::Field fields[] = {
      {"title", true, sj::into(result.title, sj::read_string)},
      {"path", false, sj::into(result.path, sj::read_optional_string)},
  };
  if (auto read = sj::read_record(value, "struct UnsavedDocument", fields); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return result;
}

base::Result<ToolUnsaved> read_tool_value(const nlohmann::json& value) {
  ToolUnsaved result;
  // The JSON is flat while the record nests: three of the four keys land in `result.report`,
  // beside `tool_id`.
  UnsavedReport& report = result.report;
  const sj::Field fields[] = {
      {"toolId", true, sj::into(result.tool_id, sj::read_string)},
      {"dirty", true, sj::into(report.dirty, sj::read_bool)},
      {"unknown", false, sj::into(report.unknown, sj::read_bool)},
      {"documents", false, list_into(report.documents, read_document_value)},
  };
  if (auto read = sj::read_record(value, "struct ToolUnsaved", fields); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return result;
}

// `read` of the value at `pointer`, after refusing a key repeated anywhere in it.
template <class Read>
auto read_at(const sj::Document& document, std::string_view pointer, Read read)
    -> decltype(read(document.value)) {
  // A JSON object value holds one entry per key, so repeats have to be looked up through
  // `document`. Checking first also decides which error wins: {"toolId":"a","toolId":"b"} reports
  // the repeat, not the missing `dirty`.
  if (auto unique = refuse_repeats_within(document, pointer); !unique) {
    return std::unexpected(std::move(unique.error()));
  }
  return read(value_at(document, pointer));
}

}  // namespace

std::string text_form(const SaveOutcome& outcome) {
  switch (outcome.kind) {
    case SaveOutcome::Kind::Saved:
      return "Saved";
    case SaveOutcome::Kind::Cancelled:
      return "Cancelled";
    case SaveOutcome::Kind::Failed:
      return fmt::format("Failed({})", base::quoted(outcome.error));
    case SaveOutcome::Kind::Unsaved: {
      std::vector<std::string> entries;
      for (const auto& document : outcome.unsaved) entries.push_back(text_form(document));
      return fmt::format("Unsaved([{}])", fmt::join(entries, ", "));
    }
  }
  // Reached when `kind` holds none of the enumerators; the switch has no default, so a compiler
  // can warn when a new kind lacks a case.
  return {};
}

std::string text_form(const QuitOutcome& outcome) {
  switch (outcome.kind) {
    case QuitOutcome::Kind::Quit:
      return "Quit";
    case QuitOutcome::Kind::Cancelled:
      return "Cancelled";
    case QuitOutcome::Kind::Failed:
      return fmt::format("Failed({})", base::quoted(outcome.error));
  }
  return {};
}

base::Result<UnsavedDocument> read_unsaved_document(const sj::Document& document,
                                                    std::string_view pointer) {
  return read_at(document, pointer, read_document_value);
}

base::Result<ToolUnsaved> read_tool_unsaved(const sj::Document& document,
                                            std::string_view pointer) {
  return read_at(document, pointer, read_tool_value);
}

base::Result<std::vector<ToolUnsaved>> read_tool_unsaved_list(const sj::Document& document,
                                                              std::string_view pointer) {
  return read_at(document, pointer,
                 [](const nlohmann::json& value) -> base::Result<std::vector<ToolUnsaved>> {
                   std::vector<ToolUnsaved> tools;
                   // The list reader is built and called in one expression while `tools` is alive,
                   // which gives the top-level list the same array check as "documents".
                   if (auto read = list_into(tools, read_tool_value)(value); !read) {
                     return std::unexpected(std::move(read.error()));
                   }
                   return tools;
                 });
}

}  // namespace tessary::native_surface
