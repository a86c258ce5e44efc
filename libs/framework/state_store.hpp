#pragma once

// Managed state: one shared object per type, registered at start or set-up and kept for the
// rest of the run. A second registration of a type, or `get` of a type never registered, is a
// programming error and stops the process. Any thread.

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace tessary::framework {

// Managed state: one shared object per type for the rest of the run. Any thread may ask.
class StateStore {
 public:
  // Registering a second object of a type is a programming error and stops the process.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) die_already_managed(typeid(T).name());
  }

  // The object of type T, or none when it was never registered.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // The object of type T; asking for one that was never registered stops the process.
  template <class T>
  std::shared_ptr<T> get() const {
    auto value = try_get<T>();
    if (!value) die(fmt::format("state {} was never registered", typeid(T).name()));
    return value;
  }

  [[noreturn]] static void die_already_managed(const char* type_name) {
    die(fmt::format("state {} is already managed", type_name));
  }

 private:
  [[noreturn]] static void die(const std::string& message) {
    std::fprintf(stderr, "fatal: %s\n", message.c_str());
    std::abort();
  }

  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace tessary::framework
