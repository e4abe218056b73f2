# Tests that are not GoogleTest programs.
add_test(NAME shared_library_exports_only_export_names
         COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:qv117b> -DDEF=${CMAKE_SOURCE_DIR}/src/qv117b.def
                 -DHEADER=${CMAKE_SOURCE_DIR}/include/qvplatform.h -P ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.cmake)
add_test(NAME c_program_opens_uses_and_closes_a_card COMMAND c_api ${CMAKE_BINARY_DIR}/firmware)
add_test(NAME c_program_on_the_virtual_clock COMMAND c_api ${CMAKE_BINARY_DIR}/firmware virtual)
add_test(NAME installed_package_builds_applications
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/installed_package.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}
                 "$<$<BOOL:${QV_SANITIZE}>:-fsanitize=address,undefined>")
# A short run of the kill test; run kill_trials by hand for its long runs.
add_test(NAME writer_killed_at_random_moments_loses_no_take
         COMMAND kill_trials ${CMAKE_BINARY_DIR}/firmware --trials 25 --seed 7 --max-delay-us 20000)
# The emulated card's library exports its plain C entry and needs no symbol of the layer: it
# reaches it through the host table only.
add_test(NAME emulator_library_exports_only_its_interface
         COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:qvemu> "-DALLOW=^QvEmuAttachHost$" "-DNO_UNDEFINED=Plat|qvplat|OpenFile|GetMessage|SetTimer|LocalAlloc|GlobalAlloc"
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/check_interface.cmake)
add_test(NAME c_program_loads_the_emulator_only_for_configured_cards COMMAND c_emulator_load ${CMAKE_BINARY_DIR}/firmware)
add_test(NAME writer_killed_on_the_real_clock_loses_no_take
         COMMAND kill_trials ${CMAKE_BINARY_DIR}/firmware --trials 5 --seed 8 --max-delay-us 20000 --clock real)
add_test(NAME c_program_hears_the_library_through_its_message_procedure_only COMMAND c_messages ${CMAKE_BINARY_DIR}/firmware)
# The program exports its own OpenFile, GetMessage and SetTimer, as a plugin host would.
set_target_properties(c_interpose PROPERTIES ENABLE_EXPORTS ON)
foreach(clock virtual real)
  add_test(NAME c_program_with_its_own_platform_names_opens_a_card_on_the_${clock}_clock
           COMMAND c_interpose ${CMAKE_BINARY_DIR}/firmware ${clock})
endforeach()
# The API guide's complete application, built as an application would build it, run on both
# clocks; and the guide's code is the program's.
add_executable(api_guide_example ${CMAKE_SOURCE_DIR}/docs/example_app.c)
target_link_libraries(api_guide_example PRIVATE qv117b m)
if(TARGET qvfirmware)
  add_dependencies(api_guide_example qvfirmware)
endif()
foreach(clock virtual real)
  add_test(NAME api_guide_example_runs_on_the_${clock}_clock
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/api_guide_example.sh $<TARGET_FILE:api_guide_example>
                   ${CMAKE_BINARY_DIR}/firmware ${clock})
endforeach()
add_test(NAME api_guide_shows_the_example_code
         COMMAND ${CMAKE_COMMAND} -DGUIDE=${CMAKE_SOURCE_DIR}/docs/api.md -DEXAMPLE=${CMAKE_SOURCE_DIR}/docs/example_app.c
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/check_api_guide.cmake)
add_test(NAME library_writes_nothing_to_the_process_streams
         COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR} -P ${CMAKE_CURRENT_SOURCE_DIR}/check_no_stderr.cmake)
