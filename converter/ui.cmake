# The main window of glaro: the dialog, its three tab pages, presets, dropped files, the about box
# and the program itself. The window's .ui files, icons and desktop entry live in resources/.
set(GLARO_RESOURCES ${PROJECT_SOURCE_DIR}/resources)

add_library(converter_ui STATIC
    src/AboutDlg.cpp
    src/AppIcon.cpp
    src/ControlText.cpp
    src/ConvertDlg.cpp
    src/DesktopServices.cpp
    src/DetailPage.cpp
    src/FileDropTarget.cpp
    src/FixedTabWidget.cpp
    src/InfoPage.cpp
    src/MainPage.cpp
    src/PageKeyFilter.cpp
    src/QtMessageBox.cpp
    src/RadioGroup.cpp
    src/ReadOnlyLook.cpp
    src/WorkFolder.cpp
    ${GLARO_RESOURCES}/AboutDlg.ui
    ${GLARO_RESOURCES}/ConvertDlg.ui
    ${GLARO_RESOURCES}/DetailPage.ui
    ${GLARO_RESOURCES}/InfoPage.ui
    ${GLARO_RESOURCES}/MainPage.ui
    ${GLARO_RESOURCES}/glaro.qrc)
set_target_properties(converter_ui PROPERTIES
    AUTOMOC ON AUTOUIC ON AUTORCC ON AUTOUIC_SEARCH_PATHS ${GLARO_RESOURCES})
target_include_directories(converter_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_compile_definitions(converter_ui PUBLIC GLARO_VERSION="${GLARO_VERSION_TEXT}")
target_link_libraries(converter_ui
    PUBLIC proj_options converter_headers converter_engine converter_progress store gallery update
        Qt6::Widgets)

qt_add_executable(glaro main.cpp)
target_compile_definitions(glaro PRIVATE GLARO_TEMPLATE_DIR="${GLARO_TEMPLATE_DIR}")
target_link_libraries(glaro PRIVATE converter_ui imaging)

configure_file(${GLARO_RESOURCES}/glaro.desktop ${CMAKE_CURRENT_BINARY_DIR}/glaro.desktop @ONLY)
install(TARGETS glaro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/glaro.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48 256)
    install(FILES ${GLARO_RESOURCES}/icons/glaro-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME glaro.png)
endforeach()

if(GLARO_BUILD_TESTS)
    # Qt Test over the real window, each test in a fresh current directory.
    add_executable(window_tests
        tests/window/WindowTestMain.cpp
        tests/window/WindowFakes.cpp
        tests/window/PagesTest.cpp
        tests/window/PresetsTest.cpp
        tests/window/RunTest.cpp
        tests/window/ShellTest.cpp
        tests/window/StartupTest.cpp)
    set_target_properties(window_tests PROPERTIES AUTOMOC ON)
    target_include_directories(window_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests/window)
    target_link_libraries(window_tests PRIVATE proj_options converter_ui update_test_support Qt6::Test)
    foreach(suite startup pages presets run shell)
        add_test(NAME window_${suite} COMMAND window_tests ${suite})
        set_tests_properties(window_${suite} PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    endforeach()

    # Qt's own texts in Japanese, read from real windows on an X server (Xvfb), in the C locale.
    add_executable(japanese_texts_tests tests/window/JapaneseTextsTest.cpp)
    set_target_properties(japanese_texts_tests PROPERTIES AUTOMOC ON)
    target_link_libraries(japanese_texts_tests PRIVATE proj_options converter_ui Qt6::Test)
    find_program(XVFB_RUN xvfb-run)
    if(XVFB_RUN)
        add_test(NAME window_japanese_texts
            COMMAND ${XVFB_RUN} -a $<TARGET_FILE:japanese_texts_tests>)
    else()
        add_test(NAME window_japanese_texts
            COMMAND sh -c "echo 'xvfb-run is not installed (tools/setup-deps.sh installs it)'; exit 77")
    endif()
    set_tests_properties(window_japanese_texts PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=xcb;LANG=C;LC_ALL=C;LANGUAGE="
        SKIP_RETURN_CODE 77)
endif()
