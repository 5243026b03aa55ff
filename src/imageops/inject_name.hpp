// Replacing the name stored in an existing file, keeping everything behind its header.
#pragma once

#include <string>
#include <string_view>

namespace travlok {

void inject_name_srecord(const std::string& path, std::string_view new_name);
void inject_name_binary(const std::string& path, std::string_view new_name);

}  // namespace travlok
