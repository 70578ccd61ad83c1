# VEXIL_SANITIZE builds every target, tests included, with ASan and UBSan. The assertions stay on
# whatever the build type (-UNDEBUG comes after the build type's -DNDEBUG), so that a test that
# breaks a precondition of a hot path fails here instead of reading out of bounds unnoticed.
if(VEXIL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -UNDEBUG)
  add_link_options(-fsanitize=address,undefined)
endif()
