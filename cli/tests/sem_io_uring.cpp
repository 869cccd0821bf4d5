// Roda um comando com o io_uring indisponível, como num contêiner com filtro seccomp ou num
// kernel sem ele: io_uring_setup responde ENOSYS. Com --sem-threads, também sem threads novas,
// como sob um `ulimit -u` esgotado: clone3 responde ENOSYS (a glibc cai no clone) e o clone
// de uma thread, EAGAIN. Uso: sem_io_uring [--sem-threads] <programa> [argumentos...]
// Status 77 quando o filtro não se aplica (o teste que o usa fica como pulado).

#include <sched.h>
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const bool sem_threads = argc > 1 && std::strcmp(argv[1], "--sem-threads") == 0;
    char** comando = argv + (sem_threads ? 2 : 1);
    if (*comando == nullptr) {
        std::fputs("uso: sem_io_uring [--sem-threads] <programa> [argumentos...]\n", stderr);
        return 2;
    }
    scmp_filter_ctx filtro = seccomp_init(SCMP_ACT_ALLOW);
    bool aplicado = filtro != nullptr &&
                    seccomp_rule_add(filtro, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(io_uring_setup), 0) == 0;
    if (aplicado && sem_threads) {
        aplicado = seccomp_rule_add(filtro, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0 &&
                   seccomp_rule_add(filtro, SCMP_ACT_ERRNO(EAGAIN), SCMP_SYS(clone), 1,
                                    SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)) == 0;
    }
    aplicado = aplicado && seccomp_load(filtro) == 0;
    if (filtro) seccomp_release(filtro);
    if (!aplicado) {
        std::fputs("sem_io_uring: o filtro seccomp não se aplicou neste sistema\n", stderr);
        return 77;
    }
    ::execvp(comando[0], comando);
    std::perror("sem_io_uring: execvp");
    return 127;
}
