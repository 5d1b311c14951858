#pragma once
// Splitting and joining paths as project files and images hold them:
// backslash separators (a forward slash separates too, see host_file.h),
// member names relative to the project's directory and kept as written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvan::project {

// A member or project file name: 25 characters in a 26-byte field.
inline constexpr size_t kMaxNameLength = 25;

// The path up to and including its last separator; empty when it has none.
std::string DirectoryOf(std::string_view path);

// The path after its last separator (the whole path when it has none).
// An empty path: 20002.
int32_t NameOf(std::string_view path, std::string& name);

// True when name is longer than ext and ends in ext, compared without regard
// to the case of ASCII letters. ext is given in lower case.
bool HasExtension(std::string_view name, std::string_view ext);

// From the last full stop to the end (the whole path when it has none), in
// lower case.
std::string ExtensionOf(std::string_view path);

// dir + name, with a separator added when dir is not empty and lacks one.
std::string JoinMemberPath(std::string_view dir, std::string_view name);

}  // namespace korvan::project
