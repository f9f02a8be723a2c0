# Configures the small project in host_settings/ with each host value and checks
# that plain host names are accepted and anything else stops the configuration.
set(accepted mail.zorvik.example x 127.0.0.1 a-b.c-d)
set(refused "a..b" ".mail.example" "mail.example." "-a.example" "a-.example" "a_b.example"
            "mail.example:8443" "user@mail.example" "mail.example/x" "*.example")
function(configure_with host out_result)
  set(build ${WORK_DIR}/host-settings)
  file(REMOVE_RECURSE ${build})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/host_settings -B ${build}
            -DZORVIK_SETTINGS_FILE=${SETTINGS_FILE} -DZORVIK_MAIL_HOST=${host}
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  file(REMOVE_RECURSE ${build})
  set(${out_result} ${result} PARENT_SCOPE)
endfunction()
foreach(host IN LISTS accepted)
  configure_with("${host}" result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the host \"${host}\" was refused")
  endif()
endforeach()
foreach(host IN LISTS refused)
  configure_with("${host}" result)
  if(result EQUAL 0)
    message(FATAL_ERROR "the host \"${host}\" was accepted")
  endif()
endforeach()
