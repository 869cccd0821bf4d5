// Roda um programa e mede o tempo de parede e a memória residente de pico (ru_maxrss do
// wait4). Um processo pequeno no meio, e não o Python do rodar.py, para que o pico medido
// seja o do programa e não o do interpretador que o lançou. Só Linux.
//
//     medir [--saida ARQ] [--erros ARQ] -- programa [argumento...]
//
// Imprime uma linha:  status=N segundos=S cpu=C rss_kb=K
// (status 128+sinal se morreu por sinal; cpu = usuário + sistema, que numa máquina
// disputada por outros processos varia bem menos que o tempo de parede).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool redirecionar(const char* caminho, int fd) {
    int novo = ::open(caminho, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (novo < 0 || ::dup2(novo, fd) < 0) return false;
    ::close(novo);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* saida = "/dev/null";
    const char* erros = nullptr;  // herda o stderr
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(argv[i], "--saida") == 0 && i + 1 < argc) saida = argv[++i];
        else if (std::strcmp(argv[i], "--erros") == 0 && i + 1 < argc) erros = argv[++i];
        else {
            std::fprintf(stderr, "uso: medir [--saida ARQ] [--erros ARQ] -- programa [argumento...]\n");
            return 2;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "medir: falta o programa\n");
        return 2;
    }

    auto inicio = std::chrono::steady_clock::now();
    pid_t filho = ::fork();
    if (filho < 0) {
        std::perror("medir: fork");
        return 2;
    }
    if (filho == 0) {
        if (!redirecionar(saida, STDOUT_FILENO) || (erros && !redirecionar(erros, STDERR_FILENO))) {
            std::perror("medir: redirecionando");
            ::_exit(126);
        }
        ::execvp(argv[i], argv + i);
        std::fprintf(stderr, "medir: executando %s: %s\n", argv[i], std::strerror(errno));
        ::_exit(127);
    }
    int estado = 0;
    struct rusage uso {};
    while (::wait4(filho, &estado, 0, &uso) < 0) {
        if (errno != EINTR) {
            std::perror("medir: wait4");
            return 2;
        }
    }
    double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    int status = WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
    auto em_segundos = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    double cpu = em_segundos(uso.ru_utime) + em_segundos(uso.ru_stime);
    std::printf("status=%d segundos=%.6f cpu=%.6f rss_kb=%ld\n", status, segundos, cpu, uso.ru_maxrss);
    return 0;
}
