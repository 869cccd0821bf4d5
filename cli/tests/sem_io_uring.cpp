// Roda um comando com o io_uring indisponível, como num contêiner com filtro seccomp ou num
// kernel sem ele: io_uring_setup responde ENOSYS. Uso: sem_io_uring <programa> [argumentos...]
// Status 77 quando o filtro não se aplica (o teste que o usa fica como pulado).

#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("uso: sem_io_uring <programa> [argumentos...]\n", stderr);
        return 2;
    }
    scmp_filter_ctx filtro = seccomp_init(SCMP_ACT_ALLOW);
    const bool aplicado = filtro != nullptr &&
                          seccomp_rule_add(filtro, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(io_uring_setup), 0) == 0 &&
                          seccomp_load(filtro) == 0;
    if (filtro) seccomp_release(filtro);
    if (!aplicado) {
        std::fputs("sem_io_uring: o filtro seccomp não se aplicou neste sistema\n", stderr);
        return 77;
    }
    ::execvp(argv[1], argv + 1);
    std::perror("sem_io_uring: execvp");
    return 127;
}
