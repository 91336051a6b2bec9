# Compiler flags of the fuzz build, for every library it compiles: AddressSanitizer, UndefinedBehaviorSanitizer
# and libFuzzer's coverage. clang 16 reads libstdc++ 12's <expected> only when it believes its own concepts
# support is final, hence the redefined feature macro.
set(varno_fuzz_flags "-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g")
string(APPEND CMAKE_C_FLAGS " ${varno_fuzz_flags}")
string(APPEND CMAKE_CXX_FLAGS " ${varno_fuzz_flags} -U__cpp_concepts -D__cpp_concepts=202002L")
string(APPEND CMAKE_EXE_LINKER_FLAGS " -fsanitize=address,undefined")
