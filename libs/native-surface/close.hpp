#pragma once

// What the quit flow asks of each tool and what the tool answers: its unsaved documents, the
// outcomes of saving and of quitting with their log texts, and the strict readers and JSON
// forms of what the page sends (`hub_close_web_unsaved`) and is sent ("hub://close-prompt").

#include "base/result.hpp"
#include "base/strict_json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::native_surface {

// One document with unsaved changes.
struct UnsavedDocument {
  std::string title;
  std::optional<std::string> path;  // none for a document that was never saved to a file

  bool operator==(const UnsavedDocument&) const = default;
};

// A tool's answer to the question which of its documents are unsaved. `unknown` is the
// tool's way to say it could not tell; there is no error channel.
struct UnsavedReport {
  std::vector<UnsavedDocument> documents;  // in the tool's order
  bool dirty = false;
  bool unknown = false;

  bool operator==(const UnsavedReport&) const = default;
};

// One tool's entry in the quit flow.
struct ToolUnsaved {
  std::string tool_id;
  UnsavedReport report;

  bool operator==(const ToolUnsaved&) const = default;
};

// The result of saving everything.
struct SaveOutcome {
  enum class Kind { Saved, Unsaved, Cancelled, Failed };
  Kind kind = Kind::Saved;
  std::vector<UnsavedDocument> unsaved;  // Unsaved: the documents still unsaved
  std::string error;                     // Failed

  static SaveOutcome Saved() { return {}; }
  static SaveOutcome Unsaved(std::vector<UnsavedDocument> documents) {
    return {.kind = Kind::Unsaved, .unsaved = std::move(documents)};
  }
  static SaveOutcome Cancelled() { return {.kind = Kind::Cancelled}; }
  static SaveOutcome Failed(std::string error) {
    return {.kind = Kind::Failed, .error = std::move(error)};
  }

  bool operator==(const SaveOutcome&) const = default;
};

// The result of asking a tool to quit.
struct QuitOutcome {
  enum class Kind { Quit, Cancelled, Failed };
  Kind kind = Kind::Quit;
  std::string error;  // Failed

  static QuitOutcome Quit() { return {}; }
  static QuitOutcome Cancelled() { return {.kind = Kind::Cancelled}; }
  static QuitOutcome Failed(std::string error) {
    return {.kind = Kind::Failed, .error = std::move(error)};
  }

  bool operator==(const QuitOutcome&) const = default;
};

// Text forms as the quit flow logs them: "Saved", "Cancelled", "Quit", "Failed(\"disk full\")",
// "Unsaved([UnsavedDocument { title: \"a\", path: Some(\"/a\") }, ...])".
std::string text_form(const SaveOutcome& outcome);
std::string text_form(const QuitOutcome& outcome);

// Readers of what the front end sends, found at `pointer` (a JSON pointer) in a document of
// the strict reader. Other keys are ignored; a key given twice anywhere in the value read, in
// a record or in a part that is ignored, refuses the whole value (see record_reading.hpp).
// An UnsavedDocument needs "title"; "path" may be absent or null (no path).
base::Result<UnsavedDocument> read_unsaved_document(const base::strict_json::Document& document,
                                                    std::string_view pointer);
// A ToolUnsaved needs "toolId" and "dirty"; "unknown" defaults to false and "documents" to
// an empty list.
base::Result<ToolUnsaved> read_tool_unsaved(const base::strict_json::Document& document,
                                            std::string_view pointer);
// A list of ToolUnsaved; any bad entry, or a key given twice anywhere in the list, refuses the
// whole list.
base::Result<std::vector<ToolUnsaved>> read_tool_unsaved_list(
    const base::strict_json::Document& document, std::string_view pointer);

// JSON forms, keys in declared order: {"title", "path"} with null for no path, and
// {"toolId", "dirty", "unknown", "documents"}.
template <class Json>
void to_json(Json& j, const UnsavedDocument& document) {
  j = Json::object();
  j["title"] = document.title;
  j["path"] = document.path ? Json(*document.path) : Json(nullptr);
}

template <class Json>
void to_json(Json& j, const ToolUnsaved& tool) {
  j = Json::object();
  j["toolId"] = tool.tool_id;
  j["dirty"] = tool.report.dirty;
  j["unknown"] = tool.report.unknown;
  Json documents = Json::array();
  for (const auto& document : tool.report.documents) documents.push_back(Json(document));
  j["documents"] = std::move(documents);
}

}  // namespace tessary::native_surface
