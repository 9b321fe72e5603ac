# The Windows build (cross-compiled with mingw-w64): the folders that need no library without a
# Windows build here, their unit tests, the Win32 tray backend and its smoke test. The rest of the
# program needs libpcap, MariaDB Connector/C, RE2, ODBC, curl, OpenSSL, libpng or the tz database,
# none of which Debian builds for Windows, so neither those folders nor the program are built.
if(MONITOR_SANITIZE)
  message(FATAL_ERROR "The Windows build has no sanitizers")
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
# Windows 10 API level: SetThreadDescription and the full-size notification data.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)

# GoogleTest from the sources Debian ships with libgtest-dev.
set(MONITOR_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${MONITOR_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(t gtest gtest_main gmock gmock_main)
  target_compile_options(${t} PRIVATE -Wno-error)
  if(NOT TARGET GTest::${t})
    add_library(GTest::${t} ALIAS ${t})
  endif()
endforeach()

# Howard Hinnant's date is header-only apart from its tz database reader, which has no Windows
# build here; only date.h and the POSIX-rule zone of ptz.h are used on Windows. The headers are
# reached through a folder of their own, so the Linux include folder stays out of the search path.
set(date_headers ${CMAKE_BINARY_DIR}/date-headers)
file(MAKE_DIRECTORY ${date_headers})
file(CREATE_LINK /usr/include/date ${date_headers}/date SYMBOLIC)
add_library(date_tz INTERFACE)
target_include_directories(date_tz SYSTEM INTERFACE ${date_headers})

# Standalone Asio is header-only and speaks Winsock on Windows.
set(asio_headers ${CMAKE_BINARY_DIR}/asio-headers)
file(MAKE_DIRECTORY ${asio_headers})
file(CREATE_LINK /usr/include/asio ${asio_headers}/asio SYMBOLIC)
file(CREATE_LINK /usr/include/asio.hpp ${asio_headers}/asio.hpp SYMBOLIC)
add_library(asio_standalone INTERFACE)
target_include_directories(asio_standalone SYSTEM INTERFACE ${asio_headers})
target_compile_definitions(asio_standalone INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(asio_standalone INTERFACE Threads::Threads ws2_32 mswsock)

# nlohmann-json is header-only.
set(json_headers ${CMAKE_BINARY_DIR}/json-headers)
file(MAKE_DIRECTORY ${json_headers})
file(CREATE_LINK /usr/include/nlohmann ${json_headers}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${json_headers})

include(cmake/Monitor.cmake)
enable_testing()

# The printer workers, the database monitor and the program's main task (src/app) need libpcap,
# OpenSSL, libpng, MariaDB Connector/C or ODBC, so they stay out.
set(windows_folders common settings diagnostics platform windows_tray auto_update)
foreach(folder ${windows_folders})
  add_subdirectory(src/${folder})
endforeach()
foreach(folder support/clock support/win32 common settings diagnostics platform windows_tray)
  add_subdirectory(tests/${folder})
endforeach()
