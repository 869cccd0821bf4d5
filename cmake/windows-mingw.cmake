# Compilação cruzada para Windows 64 bits com o MinGW-w64 do Debian. Serve ao conferix e às
# dependências que `make windows` compila (ferramentas/windows/dependencias.sh):
#
#   cmake -S . -B <pasta> -DCMAKE_TOOLCHAIN_FILE=cmake/windows-mingw.cmake \
#         -DCONFERIX_PREFIXO_WINDOWS=<prefixo das dependências já compiladas para Windows>
#
# Compiladores do modelo de threads posix: o g++ 12 do modelo win32 não tem std::mutex, de
# que o GoogleTest precisa.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Tudo ligado estaticamente (libstdc++, libgcc, winpthread, zlib): o .exe só pede DLLs do
# próprio Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# O find_package(ZLIB) dos testes também acha o libz.a, não o libz.dll.a.
set(ZLIB_USE_STATIC_LIBS ON)

# Bibliotecas, cabeçalhos e pacotes só do sistema MinGW e do prefixo das dependências; nada
# do Linux hospedeiro vaza para a compilação. Programas (pkg-config, python3) são os do
# hospedeiro.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CONFERIX_PREFIXO_WINDOWS)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${CONFERIX_PREFIXO_WINDOWS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(CONFERIX_PREFIXO_WINDOWS)
  set(ENV{PKG_CONFIG_LIBDIR} "${CONFERIX_PREFIXO_WINDOWS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# Os testes rodam sob o wine64, sem janela e sem as mensagens de depuração dele (que iriam
# para o stderr que os casos de console comparam), num prefixo próprio dentro da pasta de
# compilação (`<pasta>/wine`, iniciado uma vez antes dos testes). Mono e Gecko não são
# instalados: nenhum teste precisa deles. O locale UTF-8 faz o wine entregar ao programa os
# argumentos com acento intactos; a página de código ANSI do Windows simulado continua a 1252,
# como num Windows em português.
find_program(CONFERIX_WINE64 NAMES wine64 PATHS /usr/lib/wine)
if(CONFERIX_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env LC_ALL=C.UTF-8 WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml= ${CONFERIX_WINE64})
endif()
