# The handover test: glaro's window, with its real update button and program starter, starts a
# real updater that replaces a stand-in program file with a release from a loopback server.
# The updater it starts, Update_e2e, is Update built from the same sources except that it trusts
# a key pair made in this build tree (never a publisher's key) and records its message boxes
# instead of waiting for a user. Neither program goes into the run folder.
set(HANDOVER_DIR ${CMAKE_CURRENT_BINARY_DIR}/handover)
set(HANDOVER_KEY_HEADER ${HANDOVER_DIR}/include/HandoverKey.h)
set(HANDOVER_SECRET_KEY ${HANDOVER_DIR}/test-publisher.key)

add_custom_command(
    OUTPUT ${HANDOVER_KEY_HEADER} ${HANDOVER_SECRET_KEY}
    COMMAND ${CMAKE_COMMAND} -DSIGN_TOOL=$<TARGET_FILE:glaro-sign>
        -DSECRET_FILE=${HANDOVER_SECRET_KEY} -DHEADER=${HANDOVER_KEY_HEADER}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/handover/MakeTestKey.cmake
    DEPENDS glaro-sign ${CMAKE_CURRENT_SOURCE_DIR}/tests/handover/MakeTestKey.cmake
    COMMENT "Making the handover test's key pair"
    VERBATIM)

qt_add_executable(Update_e2e
    src/main.cpp
    tests/handover/RecordingProgramParts.cpp
    ${HANDOVER_KEY_HEADER}
    ${PROJECT_SOURCE_DIR}/resources/glaro.qrc)
target_include_directories(Update_e2e PRIVATE ${HANDOVER_DIR}/include)
target_link_libraries(Update_e2e PRIVATE updater_ui)
set_target_properties(Update_e2e PROPERTIES AUTORCC ON RUNTIME_OUTPUT_DIRECTORY ${HANDOVER_DIR})

qt_add_executable(handover_tests tests/handover/HandoverTest.cpp ${HANDOVER_KEY_HEADER})
target_include_directories(handover_tests PRIVATE ${HANDOVER_DIR}/include ${GLARO_WINDOW_SRC})
target_link_libraries(handover_tests
    PRIVATE proj_options converter_ui update_test_support Qt6::Test)
target_compile_definitions(handover_tests PRIVATE
    HANDOVER_UPDATER="$<TARGET_FILE:Update_e2e>"
    HANDOVER_SIGN_TOOL="$<TARGET_FILE:glaro-sign>"
    HANDOVER_SECRET_KEY="${HANDOVER_SECRET_KEY}")
add_dependencies(handover_tests Update_e2e glaro-sign)
set_target_properties(handover_tests PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${HANDOVER_DIR})
add_test(NAME handover_tests COMMAND handover_tests)
set_tests_properties(handover_tests PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 600)
