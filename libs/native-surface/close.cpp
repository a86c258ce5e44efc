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

// A field reader for a list whose entries `read_entry`(entry, document, entry pointer) reads.
template <class T, class ReadEntry>
sj::FieldReader list_into(std::vector<T>& target, const sj::Document& document, std::string pointer,
                          ReadEntry read_entry) {
  return [&target, &document, pointer = std::move(pointer),
          read_entry](const nlohmann::json& value) -> std::expected<void, std::string> {
    if (!value.is_array()) return std::unexpected(sj::invalid_type(value, "a sequence"));
    std::vector<T> entries;
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto entry = read_entry(value[i], document, fmt::format("{}/{}", pointer, i));
      if (!entry) return std::unexpected(std::move(entry.error()));
      entries.push_back(std::move(*entry));
    }
    target = std::move(entries);
    return {};
  };
}

std::expected<UnsavedDocument, std::string> read_document_value(const nlohmann::json& value,
                                                                const sj::Document& document,
                                                                std::string_view pointer) {
  UnsavedDocument result;
  const sj::Field fields[] = {
      {"title", true, sj::into(result.title, sj::read_string)},
      {"path", false, sj::into(result.path, sj::read_optional_string)},
  };
  if (auto read = read_record_at(document, pointer, value, "struct UnsavedDocument", fields);
      !read) {
    return std::unexpected(std::move(read.error()));
  }
  return result;
}

std::expected<ToolUnsaved, std::string> read_tool_value(const nlohmann::json& value,
                                                        const sj::Document& document,
                                                        std::string_view pointer) {
  ToolUnsaved result;
  UnsavedReport& report = result.report;
  // Records may also come as arrays, their fields by position: "documents" is the fourth.
  const auto documents_at = sj::child_pointer(pointer, value.is_array() ? "3" : "documents");
  const sj::Field fields[] = {
      {"toolId", true, sj::into(result.tool_id, sj::read_string)},
      {"dirty", true, sj::into(report.dirty, sj::read_bool)},
      {"unknown", false, sj::into(report.unknown, sj::read_bool)},
      {"documents", false,
       list_into(report.documents, document, documents_at, read_document_value)},
  };
  if (auto read = read_record_at(document, pointer, value, "struct ToolUnsaved", fields); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return result;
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

std::expected<UnsavedDocument, std::string> read_unsaved_document(const sj::Document& document,
                                                                  std::string_view pointer) {
  return read_document_value(value_at(document, pointer), document, pointer);
}

std::expected<ToolUnsaved, std::string> read_tool_unsaved(const sj::Document& document,
                                                          std::string_view pointer) {
  return read_tool_value(value_at(document, pointer), document, pointer);
}

std::expected<std::vector<ToolUnsaved>, std::string> read_tool_unsaved_list(
    const sj::Document& document, std::string_view pointer) {
  std::vector<ToolUnsaved> tools;
  auto read = list_into(tools, document, std::string(pointer), read_tool_value);
  if (auto done = read(value_at(document, pointer)); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return tools;
}

}  // namespace tessary::native_surface
