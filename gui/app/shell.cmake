# The window shell: GTK 3 and WebKitGTK 4.1; the front-end compiled in as a Brotli asset table.
pkg_check_modules(DESKTOP_SHELL REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0 libbrotlienc libbrotlidec)
add_executable(embed_assets tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE varno_warnings PkgConfig::DESKTOP_SHELL)

file(GLOB shell_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/*.cpp)
add_library(varno_desktop_shell STATIC ${shell_sources})
target_link_libraries(varno_desktop_shell PRIVATE varno_warnings PUBLIC varno_desktop PkgConfig::DESKTOP_SHELL)

# The asset tables: the built front-end for Varno; the front-end plus the test page for the test build. The dist
# file names carry content hashes, so the tool walks the folder; the stamp of gui_dist says when it changed.
set(gui_dist_dir ${CMAKE_SOURCE_DIR}/gui/dist)
set(gui_dist_stamp ${CMAKE_BINARY_DIR}/gui/gui_dist.stamp)
file(GLOB test_page_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testpage/*)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/assets_app.cpp
  COMMAND embed_assets ${CMAKE_CURRENT_BINARY_DIR}/assets_app.cpp ${CMAKE_SOURCE_DIR}/gui/csp.txt ${gui_dist_dir}
  DEPENDS embed_assets gui_dist ${gui_dist_stamp} ${CMAKE_SOURCE_DIR}/gui/csp.txt
  COMMENT "Compiling the front-end into the asset table" VERBATIM)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/assets_test.cpp
  COMMAND embed_assets ${CMAKE_CURRENT_BINARY_DIR}/assets_test.cpp ${CMAKE_SOURCE_DIR}/gui/csp.txt ${gui_dist_dir}
          ${CMAKE_CURRENT_SOURCE_DIR}/testpage=/varno-test
  DEPENDS embed_assets gui_dist ${gui_dist_stamp} ${CMAKE_SOURCE_DIR}/gui/csp.txt ${test_page_files}
  COMMENT "Compiling the front-end and the test page into the test asset table" VERBATIM)

add_executable(Varno main.cpp ${CMAKE_CURRENT_BINARY_DIR}/assets_app.cpp)
target_link_libraries(Varno PRIVATE varno_desktop_shell varno_warnings)

add_executable(varno_desktop_test_build main.cpp ${CMAKE_CURRENT_BINARY_DIR}/assets_test.cpp)
target_link_libraries(varno_desktop_test_build PRIVATE varno_desktop_shell varno_warnings)
target_compile_definitions(varno_desktop_test_build PRIVATE VARNO_TEST_BUILD
  VARNO_TEST_DEVELOPMENT_ROOT="${CMAKE_BINARY_DIR}/tests/empty-development-root")
set_target_properties(varno_desktop_test_build PROPERTIES OUTPUT_NAME Varno RUNTIME_OUTPUT_DIRECTORY
  ${CMAKE_BINARY_DIR}/tests)

# Window tests: the test build driven through its control socket, each scenario on a virtual display in a network
# namespace of its own; the port lock covers machines where namespaces are not allowed.
foreach(scenario startup_ready startup_missing second_launch close_busy real_service real_service_folders
                 real_service_corrections)
  add_test(NAME desktop_window_${scenario}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/window/run_isolated.sh --varno $<TARGET_FILE:varno_desktop_test_build>
            --docsvc $<TARGET_FILE:varno_docsvc> --scenario ${scenario})
  set_tests_properties(desktop_window_${scenario} PROPERTIES TIMEOUT 300 RESOURCE_LOCK varno_port_8756
    ENVIRONMENT "VARNO_WINDOW_TEST_PATIENCE=3")
endforeach()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/empty-development-root)

# The asset table of Varno against the built front-end it was made from.
add_executable(desktop_assets_test tests/assets/desktop_assets_test.cpp ${CMAKE_CURRENT_BINARY_DIR}/assets_app.cpp)
set_target_properties(desktop_assets_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(desktop_assets_test PRIVATE varno_desktop_shell varno_warnings GTest::gtest GTest::gtest_main)
target_compile_definitions(desktop_assets_test PRIVATE VARNO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
gtest_discover_tests(desktop_assets_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)

# The shell's own helpers that need GLib but no window.
add_executable(desktop_shell_test tests/shell/main_thread_test.cpp)
set_target_properties(desktop_shell_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_include_directories(desktop_shell_test PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(desktop_shell_test PRIVATE varno_warnings PkgConfig::DESKTOP_SHELL GTest::gtest GTest::gtest_main)
gtest_discover_tests(desktop_shell_test DISCOVERY_MODE PRE_TEST)
