# The "buildlinux" script is compiled into the package library as bytes, so
# the logic code reads it without Qt resources. A change of the script runs
# the configure step again.
set(buildlinux_script ${CMAKE_SOURCE_DIR}/app/resources/scripts/buildlinux)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${buildlinux_script})
file(READ ${buildlinux_script} buildlinux_hex HEX)
string(LENGTH "${buildlinux_hex}" buildlinux_hex_length)
math(EXPR buildlinux_size "${buildlinux_hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," buildlinux_bytes "${buildlinux_hex}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/package/BuildlinuxScript.h
  CONTENT "// Generated from app/resources/scripts/buildlinux; do not edit.
#pragma once
#include <cstddef>
namespace Tarvelo {
inline constexpr unsigned char buildlinuxScriptBytes[] = {@buildlinux_bytes@ 0x00};
inline constexpr std::size_t buildlinuxScriptSize = @buildlinux_size@;
} // namespace Tarvelo
" @ONLY)
target_include_directories(tarvelo_package PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
