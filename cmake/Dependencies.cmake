# Third-party dependencies. Every lookup is required, so a missing package
# stops configure with its name instead of surfacing later as a compile or
# link error. scripts/deps.sh installs all of them.

set(QPDF_ROOT "$ENV{QPDF_ROOT}" CACHE PATH
    "Install prefix of the bundled qpdf build (scripts/build-qpdf.sh --prefix)")
if(NOT QPDF_ROOT)
  message(FATAL_ERROR
    "QPDF_ROOT is not set. Run scripts/deps.sh, then configure with "
    "-DQPDF_ROOT=\"$(scripts/build-qpdf.sh --prefix)\".")
endif()
if(NOT EXISTS "${QPDF_ROOT}/.quorvane-complete")
  message(FATAL_ERROR
    "QPDF_ROOT (${QPDF_ROOT}) is not a complete qpdf build; run scripts/deps.sh.")
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(JPEG REQUIRED)
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json 3.10 REQUIRED)

# libturbojpeg: the TurboJPEG API, used for fast JPEG decode/encode of images.
pkg_check_modules(QVN_TURBOJPEG REQUIRED IMPORTED_TARGET GLOBAL libturbojpeg)
add_library(qvn::turbojpeg ALIAS PkgConfig::QVN_TURBOJPEG)

# FreeType reads kept font programs and HarfBuzz's subsetter cuts them to the glyphs shown.
pkg_check_modules(QVN_FONT_PROGRAMS REQUIRED IMPORTED_TARGET GLOBAL freetype2 harfbuzz-subset)
add_library(qvn::font_programs ALIAS PkgConfig::QVN_FONT_PROGRAMS)

# zxcvbn-c ships neither a CMake package nor a pkg-config file.
find_path(ZXCVBN_INCLUDE_DIR zxcvbn.h)
find_library(ZXCVBN_LIBRARY zxcvbn)
if(NOT ZXCVBN_INCLUDE_DIR OR NOT ZXCVBN_LIBRARY)
  message(FATAL_ERROR "zxcvbn not found (zxcvbn.h, libzxcvbn); install libzxcvbn-dev.")
endif()
add_library(qvn::zxcvbn UNKNOWN IMPORTED GLOBAL)
set_target_properties(qvn::zxcvbn PROPERTIES
  IMPORTED_LOCATION "${ZXCVBN_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${ZXCVBN_INCLUDE_DIR}")

if(QUORVANE_TESTS)
  find_package(GTest 1.11 REQUIRED)
  foreach(target GTest::gtest GTest::gmock GTest::gtest_main)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "${target} not found; install libgtest-dev and libgmock-dev.")
    endif()
  endforeach()
endif()
if(QUORVANE_BENCH)
  find_package(benchmark REQUIRED)
endif()

# --- qpdf -------------------------------------------------------------------
# Only the pinned build under QPDF_ROOT: the system's libqpdf (if any) is older
# and must never be picked up instead.

# Drop a package location cached from a previous QPDF_ROOT.
if(DEFINED CACHE{qpdf_DIR})
  string(FIND "${qpdf_DIR}" "${QPDF_ROOT}/" _qvn_pos)
  if(NOT _qvn_pos EQUAL 0)
    unset(qpdf_DIR CACHE)
  endif()
endif()
find_package(qpdf 12.2 CONFIG QUIET PATHS "${QPDF_ROOT}" NO_DEFAULT_PATH)

set(_qvn_qpdf_deps ZLIB::ZLIB JPEG::JPEG OpenSSL::Crypto Threads::Threads)
if(TARGET qpdf::libqpdf)
  get_target_property(_qvn_qpdf_type qpdf::libqpdf TYPE)
endif()
if(TARGET qpdf::libqpdf AND _qvn_qpdf_type STREQUAL "STATIC_LIBRARY")
  add_library(qvn::qpdf INTERFACE IMPORTED GLOBAL)
  target_link_libraries(qvn::qpdf INTERFACE qpdf::libqpdf ${_qvn_qpdf_deps})
  set(QUORVANE_QPDF_VERSION ${qpdf_VERSION})
else()
  find_library(QVN_QPDF_STATIC NAMES libqpdf.a
    PATHS "${QPDF_ROOT}/lib" "${QPDF_ROOT}/lib64" NO_DEFAULT_PATH NO_CACHE)
  if(NOT QVN_QPDF_STATIC OR NOT EXISTS "${QPDF_ROOT}/include/qpdf/QPDF.hh")
    message(FATAL_ERROR "No static libqpdf with headers under QPDF_ROOT (${QPDF_ROOT}).")
  endif()
  add_library(qvn::qpdf STATIC IMPORTED GLOBAL)
  set_target_properties(qvn::qpdf PROPERTIES
    IMPORTED_LOCATION "${QVN_QPDF_STATIC}"
    INTERFACE_INCLUDE_DIRECTORIES "${QPDF_ROOT}/include"
    INTERFACE_LINK_LIBRARIES "${_qvn_qpdf_deps}")
  set(QUORVANE_QPDF_VERSION "")
endif()

# The qpdf program is bundled and driven as the engine's subprocess.
set(QUORVANE_QPDF_PROGRAM "${QPDF_ROOT}/bin/qpdf")
if(NOT EXISTS "${QUORVANE_QPDF_PROGRAM}")
  message(FATAL_ERROR "qpdf program not found at ${QUORVANE_QPDF_PROGRAM}.")
endif()
execute_process(COMMAND "${QUORVANE_QPDF_PROGRAM}" --version
  OUTPUT_VARIABLE _qvn_qpdf_banner RESULT_VARIABLE _qvn_qpdf_rc)
if(NOT _qvn_qpdf_rc EQUAL 0
   OR NOT _qvn_qpdf_banner MATCHES "^qpdf version ([0-9]+\\.[0-9]+\\.[0-9]+)")
  message(FATAL_ERROR "${QUORVANE_QPDF_PROGRAM} --version failed: ${_qvn_qpdf_banner}")
endif()
set(_qvn_program_version ${CMAKE_MATCH_1})
if(_qvn_program_version VERSION_LESS 12.2)
  message(FATAL_ERROR "qpdf ${_qvn_program_version} is too old; 12.2 or later is needed.")
endif()
if(QUORVANE_QPDF_VERSION AND NOT QUORVANE_QPDF_VERSION VERSION_EQUAL _qvn_program_version)
  message(FATAL_ERROR "libqpdf ${QUORVANE_QPDF_VERSION} and the qpdf program "
                      "${_qvn_program_version} under QPDF_ROOT differ.")
endif()
set(QUORVANE_QPDF_VERSION ${_qvn_program_version})
message(STATUS "qpdf ${QUORVANE_QPDF_VERSION}: ${QPDF_ROOT}")

# Bundle layout: bin/quorvane beside Resources/engine/qpdf.
set(QUORVANE_BUNDLED_QPDF "${QUORVANE_RESOURCES_DIR}/engine/qpdf")
add_custom_command(OUTPUT "${QUORVANE_BUNDLED_QPDF}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${QUORVANE_RESOURCES_DIR}/engine"
  COMMAND ${CMAKE_COMMAND} -E copy "${QUORVANE_QPDF_PROGRAM}" "${QUORVANE_BUNDLED_QPDF}"
  DEPENDS "${QUORVANE_QPDF_PROGRAM}"
  COMMENT "Bundling qpdf into Resources/engine"
  VERBATIM)
add_custom_target(qvn_engine ALL DEPENDS "${QUORVANE_BUNDLED_QPDF}")

# --- OCR --------------------------------------------------------------------
# The worker recognises with libtesseract 5 (and leptonica for its images);
# poppler-cpp renders pages and tells which ones already hold text.
pkg_check_modules(QVN_TESSERACT REQUIRED IMPORTED_TARGET GLOBAL tesseract>=5)
pkg_check_modules(QVN_LEPTONICA REQUIRED IMPORTED_TARGET GLOBAL lept)
pkg_check_modules(QVN_POPPLER_CPP REQUIRED IMPORTED_TARGET GLOBAL poppler-cpp)
add_library(qvn::tesseract ALIAS PkgConfig::QVN_TESSERACT)
add_library(qvn::leptonica ALIAS PkgConfig::QVN_LEPTONICA)
add_library(qvn::poppler_cpp ALIAS PkgConfig::QVN_POPPLER_CPP)
