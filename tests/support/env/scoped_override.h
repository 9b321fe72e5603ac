// Sets or removes one environment variable for the length of a scope and restores its previous
// bytes (valid UTF-8 or not) afterwards.
#pragma once

#include <optional>
#include <string>

#include "common/env.h"

namespace monitor::env {

class ScopedOverride {
 public:
  // value none: the variable is removed for the scope.
  ScopedOverride(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), previous_(get_bytes(name_)) {
    if (value) {
      (void)set(name_, *value);
    } else {
      unset(name_);
    }
  }
  ~ScopedOverride() {
    if (previous_) {
      (void)set(name_, *previous_);
    } else {
      unset(name_);
    }
  }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace monitor::env
