#include "native-surface/close.hpp"

#include <fmt/format.h>

namespace tessary::native_surface {
namespace {

// A text between double quotes, with the double quote, the backslash and control characters
// escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += '"';
  return out;
}

std::string text_form(const UnsavedDocument& document) {
  return fmt::format("UnsavedDocument {{ title: {}, path: {} }}", quoted(document.title),
                     document.path ? fmt::format("Some({})", quoted(*document.path)) : "None");
}

}  // namespace

std::string text_form(const SaveOutcome& outcome) {
  switch (outcome.kind) {
    case SaveOutcome::Kind::Saved: return "Saved";
    case SaveOutcome::Kind::Cancelled: return "Cancelled";
    case SaveOutcome::Kind::Failed: return fmt::format("Failed({})", quoted(outcome.error));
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
    case QuitOutcome::Kind::Quit: return "Quit";
    case QuitOutcome::Kind::Cancelled: return "Cancelled";
    case QuitOutcome::Kind::Failed: return fmt::format("Failed({})", quoted(outcome.error));
  }
  return {};
}

}  // namespace tessary::native_surface
