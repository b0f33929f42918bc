# The conversion run, the progress window and the command-line front end glaro-cli.

# The run itself: checks, listing, per-picture work, gallery calls. Talks to its front end only
# through IConvertHost; Qt comes in only through the picture loader.
add_library(converter_engine STATIC
    src/ConvertEngine.cpp
    src/PictureJob.cpp
    src/RunFolders.cpp
    src/RunItems.cpp)
target_include_directories(converter_engine PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
# Where installed gallery templates are found (the installed program looks there).
target_compile_definitions(converter_engine PRIVATE GLARO_TEMPLATE_DIR="${GLARO_TEMPLATE_DIR}")
target_link_libraries(converter_engine
    PUBLIC proj_options converter_headers gallery
    PRIVATE imaging imaging_qt store)

# The progress window; the main window links it.
add_library(converter_progress STATIC
    src/ProgressDlg.cpp
    src/ProgressDlg.h
    ${PROJECT_SOURCE_DIR}/resources/ProgressDlg.ui)
set_target_properties(converter_progress PROPERTIES
    AUTOMOC ON AUTOUIC ON AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/resources)
target_include_directories(converter_progress PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(converter_progress PUBLIC proj_options converter_headers Qt6::Widgets)

add_executable(glaro-cli
    cli/main.cpp
    cli/CliOptions.cpp
    cli/CliHost.cpp)
target_link_libraries(glaro-cli PRIVATE proj_options converter_engine imaging store Qt6::Core)
install(TARGETS glaro-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(GLARO_BUILD_TESTS)
    glaro_add_gtest(converter_engine_tests
        SOURCES
            tests/engine/ConvertEngineTest.cpp
            tests/engine/EngineFixtures.cpp
            tests/engine/RunItemsTest.cpp
        LIBS converter_engine imaging imaging_qt store gallery Qt6::Gui)
    target_include_directories(converter_engine_tests PRIVATE
        ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests/engine)

    glaro_add_gtest(glaro_cli_tests
        SOURCES
            tests/cli/GlaroCliTest.cpp
            tests/engine/EngineFixtures.cpp
            cli/CliHost.cpp
        LIBS converter_headers imaging imaging_qt store Qt6::Gui)
    target_include_directories(glaro_cli_tests PRIVATE
        ${CMAKE_CURRENT_SOURCE_DIR}/cli ${CMAKE_CURRENT_SOURCE_DIR}/tests/engine)
    target_compile_definitions(glaro_cli_tests PRIVATE GLARO_CLI_PATH="$<TARGET_FILE:glaro-cli>")
    add_dependencies(glaro_cli_tests glaro-cli)

    add_executable(progress_dlg_tests tests/engine/ProgressDlgTest.cpp)
    set_target_properties(progress_dlg_tests PROPERTIES AUTOMOC ON)
    target_link_libraries(progress_dlg_tests PRIVATE proj_options converter_progress Qt6::Test)
    add_test(NAME progress_dlg_tests COMMAND progress_dlg_tests)
    set_tests_properties(progress_dlg_tests PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()
