# The Secret Service back end of the secret store needs libsecret; without it
# the store keeps to its file.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBSECRET IMPORTED_TARGET libsecret-1)
endif()
if(LIBSECRET_FOUND)
  target_link_libraries(tarvelo_platform PUBLIC PkgConfig::LIBSECRET)
  target_compile_definitions(tarvelo_platform PRIVATE TARVELO_HAVE_LIBSECRET=1)
else()
  message(WARNING "libsecret-1 not found: the secret store will use its file only")
endif()
