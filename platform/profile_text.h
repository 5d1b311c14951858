#pragma once
// Text helpers of the profile reader, shared by its implementations.
#include <string_view>

namespace korvan::platform::profile_text {

bool IsBlank(char c);
std::string_view Trim(std::string_view s);
char Lower(char c);
// Names compare without regard to (ASCII) case.
bool SameName(std::string_view a, std::string_view b);

}  // namespace korvan::platform::profile_text
