# The Secret Service back end of the secret store needs libsecret's headers;
# the library itself is loaded on first use (platform/SharedLibrary.h), so
# the program starts without it and its GIO stack. Without the headers the
# store keeps to its file.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBSECRET libsecret-1)
endif()
if(LIBSECRET_FOUND)
  target_include_directories(tarvelo_platform SYSTEM PRIVATE ${LIBSECRET_INCLUDE_DIRS})
  target_compile_definitions(tarvelo_platform PRIVATE TARVELO_HAVE_LIBSECRET=1)
else()
  message(WARNING "libsecret-1 not found: the secret store will use its file only")
endif()
