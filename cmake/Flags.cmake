# Every build: each single-precision operation rounds on its own.
add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra)

if(VELMORA_M32)
  # i386 keeps the compiler's default x87 arithmetic; only the word size changes.
  add_compile_options(-m32)
  add_link_options(-m32)
endif()

if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
