/*
 * Turns a built-in description of permissions, permission sets and one capability into a table of
 * command keys, then decides from it whether a call may run. The capability's references are
 * expanded down to single permissions, and a grant is filed under the key of every command those
 * permissions name. The compiled-in table is built on first use of `grant_table` and afterwards
 * only read, so a bad reference in the built-in data surfaces there as a `std::logic_error`.
 */
#include "hub/config/capabilities.hpp"

#include <fmt/format.h>
#include <fnmatch.h>

#include <algorithm>
#include <stdexcept>

namespace tessary::hub::config {

namespace {

// A permission allows or denies commands; a set names permissions or other sets.
struct Permission {
  std::string id;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// One namespace of permissions and sets. A reference finds its manifest by everything before its
// last ":".
struct Manifest {
  std::string name;  // "__app-acl__" for the application's own commands
  std::vector<Permission> permissions;
  // Set name to member references. A member may itself be a set, as when the "default" of "core"
  // names "core:event:default".
  std::map<std::string, std::vector<std::string>> sets;
};

std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Every command gets "allow-<name>" and "deny-<name>", "_" written as "-".
std::vector<Permission> per_command(const std::vector<std::string>& commands) {
  std::vector<Permission> out;
  for (const auto& c : commands) {
    // Only the id is dashed: "hub_info" gives "allow-hub-info", but the permission still lists
    // "hub_info", the spelling that calls are looked up by.
    out.push_back({"allow-" + dashed(c), {c}, {}});
    out.push_back({"deny-" + dashed(c), {}, {c}});
  }
  return out;
}

// The application's manifest must stay first in the list, because `expand` takes the front one for
// a bare name that has no scope.
std::vector<Manifest> manifests() {
  std::vector<std::string> hub(kHubCommands.begin(), kHubCommands.end());
  std::vector<std::string> hub_set;
  for (auto c : kHubCommands) hub_set.push_back("allow-" + dashed(c));

  Manifest app{"__app-acl__", per_command(hub), {{"hub-commands", hub_set}}};
  // The framework commands this layer provides: event subscription. File drops reach the page
  // as events, not commands.
  Manifest event{"core:event", per_command({"listen", "unlisten"}),
                 {{"default", {"allow-listen", "allow-unlisten"}}}};
  // Has no permissions of its own; its default set only forwards to the event manifest, which lets
  // the capability ask for "core:default".
  Manifest core{"core", {}, {{"default", {"core:event:default"}}}};
  return {app, event, core};
}

struct Capability {
  std::string id;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local;
  std::vector<std::string> permissions;
};

// With no webview patterns, a call can match only through its window label.
const Capability kMainCapability{"main-window", {"main"}, {}, true, {"hub-commands", "core:default"}};

// The key the bridge uses for a manifest's command.
std::string command_key(const Manifest& m, const std::string& command) {
  // Application commands keep their bare name. For others the part after the first ":" is used, so
  // "listen" in "core:event" becomes "plugin:event|listen".
  if (m.name == "__app-acl__") return command;
  return fmt::format("plugin:{}|{}", m.name.substr(m.name.find(':') + 1), command);
}

// Expands a reference ("set", "plugin:set", "plugin:permission") into its permissions.
void expand(const std::vector<Manifest>& all, const Manifest* scope, const std::string& ref,
            std::vector<std::pair<const Manifest*, const Permission*>>& out, int depth = 0) {
  // Sets that name each other would otherwise recurse without end.
  if (depth > 8) throw std::logic_error("permission sets nest too deeply: " + ref);
  const Manifest* manifest = scope;
  std::string id = ref;
  // Splitting at the last ":" keeps nested names whole: "core:event:default" gives the manifest
  // "core:event" and the id "default".
  if (const auto colon = ref.rfind(':'); colon != std::string::npos) {
    const std::string plugin = ref.substr(0, colon);
    id = ref.substr(colon + 1);
    manifest = nullptr;
    for (const auto& m : all) {
      if (m.name == plugin) manifest = &m;
    }
  } else if (!manifest) {
    manifest = &all.front();  // a bare name belongs to the application
  }
  if (!manifest) throw std::logic_error("unknown plug-in in " + ref);
  // Sets are searched before permissions, so a set hides a permission with the same id. Members
  // are expanded with this manifest as their scope, which is how the bare "allow-listen" is found
  // in "core:event" and not in the application's manifest.
  if (auto set = manifest->sets.find(id); set != manifest->sets.end()) {
    for (const auto& member : set->second) expand(all, manifest, member, out, depth + 1);
    return;
  }
  for (const auto& p : manifest->permissions) {
    if (p.id == id) {
      // The pointers refer into `all`, which must therefore outlive `out` and stay unchanged while
      // they are in use.
      out.emplace_back(manifest, &p);
      return;
    }
  }
  throw std::logic_error("unknown permission " + ref);
}

GrantTable resolve(const Capability& capability) {
  const auto all = manifests();
  std::vector<std::pair<const Manifest*, const Permission*>> permissions;
  for (const auto& ref : capability.permissions) expand(all, nullptr, ref, permissions);
  GrantTable table;
  const Grant grant{capability.local, capability.windows, capability.webviews};
  for (const auto& [manifest, permission] : permissions) {
    // Keys and grants are copied into the table, so nothing in it points at the local manifests
    // once this function returns. A command reached by two references simply gets two grants.
    for (const auto& c : permission->allow) table.allowed[command_key(*manifest, c)].push_back(grant);
    for (const auto& c : permission->deny) table.denied[command_key(*manifest, c)].push_back(grant);
  }
  return table;
}

bool matches_any(const std::vector<std::string>& patterns, std::string_view label) {
  // `fnmatch` needs a terminated string, which a `string_view` does not promise.
  const std::string text(label);
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
    return ::fnmatch(p.c_str(), text.c_str(), 0) == 0;
  });
}

bool origin_matches(const Grant& grant, std::string_view origin) {
  // A grant with `local` false matches no origin at all.
  return grant.local && origin == kLocalOrigin;
}

}  // namespace

const GrantTable& grant_table() {
  static const GrantTable table = resolve(kMainCapability);
  return table;
}

base::Result<void> check_permission(const GrantTable& table, const framework::CallSite& call) {
  const auto refused = [&] {
    return std::unexpected(fmt::format("{} not allowed by the access-control list", call.command));
  };
  // Denials are checked first and by origin alone. Their window and webview patterns are not
  // consulted, so a denial written for one window refuses the command in every window.
  if (auto denied = table.denied.find(call.command); denied != table.denied.end()) {
    for (const auto& g : denied->second) {
      if (origin_matches(g, call.origin)) return refused();
    }
  }
  auto allowed = table.allowed.find(call.command);
  // A command without an entry is refused, so a new command stays blocked until a permission names
  // it.
  if (allowed == table.allowed.end()) return refused();
  for (const auto& g : allowed->second) {
    if (!origin_matches(g, call.origin)) continue;
    // Either label is enough; an empty pattern list matches nothing.
    if (matches_any(g.windows, call.window_label) || matches_any(g.webviews, call.webview_label)) {
      return {};
    }
  }
  return refused();
}

base::Result<void> check_permission(const framework::CallSite& call) {
  return check_permission(grant_table(), call);
}

}  // namespace tessary::hub::config
