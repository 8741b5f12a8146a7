# Warnings for the project's own code: every target defined under src/, ocr_worker/,
# tests/ and bench/ gets them through these directory-scoped options. Dependency
# headers arrive as system headers (imported targets), so they stay quiet.
option(QUORVANE_WERROR "Treat warnings in the project's code as errors" ON)

add_compile_options(
  -Wall -Wextra
  -Wshadow
  -Wconversion -Wsign-conversion
  -Wold-style-cast
  -Wnon-virtual-dtor -Woverloaded-virtual
)
if(QUORVANE_WERROR)
  add_compile_options(-Werror)
endif()
# The sanitizers' instrumentation makes GCC see uninitialised reads that are not there
# (inside std::regex); the plain build keeps this check, and clang has no such option.
if(QUORVANE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()

# Code written at build time (moc, rcc, the font table) is not ours to fix.
function(quorvane_without_warnings)
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -w)
endfunction()
