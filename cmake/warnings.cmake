# One warning set for every target of the project.
set(VEXIL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wcast-qual -Wundef)
if(VEXIL_WERROR)
  list(APPEND VEXIL_WARNINGS -Werror)
endif()

function(vexil_set_warnings target)
  target_compile_options(${target} PRIVATE ${VEXIL_WARNINGS})
endfunction()
