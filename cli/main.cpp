/*
 * Prepares console and heap, then runs the command, whose result becomes the exit code.
 */
#include "cli/comando.hpp"
#include "sistema/argumentos.hpp"
#include "sistema/console.hpp"
#include "sistema/memoria.hpp"

int main(int argc, char** argv) {
    conferix::preparar_console();
    conferix::preparar_memoria();
    // Leaves out the program name; on Windows, argv is ignored and the UTF-16 command line used.
    const auto argumentos = conferix::argumentos_do_processo(argc, argv);
    return static_cast<int>(conferix::executar(argumentos));
}
