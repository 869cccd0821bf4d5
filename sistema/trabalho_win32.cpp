#include "sistema/trabalho.hpp"

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

namespace conferix::trabalho {
namespace {


// O registro que o tratador do console lê. No Windows o tratador roda numa thread própria,
// como uma função comum: um mutex basta.
struct Registrada {
    std::filesystem::path pasta;
    Trava trava;
};
std::mutex registro;
std::vector<Registrada> pastas;

BOOL WINAPI ao_fechar(DWORD evento) {
    if (evento != CTRL_C_EVENT && evento != CTRL_BREAK_EVENT && evento != CTRL_CLOSE_EVENT &&
        evento != CTRL_LOGOFF_EVENT && evento != CTRL_SHUTDOWN_EVENT)
        return FALSE;
    {
        const std::lock_guard trava(registro);
        for (const Registrada& r : pastas) {
            soltar(r.trava);  // a trava não deixaria apagar a pasta
            std::error_code ignorado;
            std::filesystem::remove_all(r.pasta, ignorado);
        }
    }
    // O fim que o Ctrl-C teria: o processo acaba com o status de interrompido.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

Trava travar(const std::filesystem::path& pasta) {
    // Aberta sem permitir apagar: outra execução não consegue abri-la com exclusividade.
    const HANDLE h = CreateFileW(pasta.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<Trava>(h);
}

void soltar(Trava trava) {
    if (trava != -1) CloseHandle(reinterpret_cast<HANDLE>(trava));
}

bool livre(const std::filesystem::path& pasta) {
    const HANDLE h = CreateFileW(pasta.c_str(), FILE_LIST_DIRECTORY, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

void ocultar(const std::filesystem::path& pasta) {
    const DWORD atributos = GetFileAttributesW(pasta.c_str());
    if (atributos != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(pasta.c_str(), atributos | FILE_ATTRIBUTE_HIDDEN);
}

void apagar_se_interrompido(const std::filesystem::path& pasta) {
    static const bool instalado = SetConsoleCtrlHandler(ao_fechar, TRUE) != 0;
    (void)instalado;
    const std::lock_guard guarda(registro);
    pastas.push_back({pasta, -1});
}

void anotar_trava(const std::filesystem::path& pasta, Trava trava) {
    const std::lock_guard guarda(registro);
    for (Registrada& r : pastas) {
        if (r.pasta == pasta) r.trava = trava;
    }
}

void esquecer(const std::filesystem::path& pasta) {
    const std::lock_guard guarda(registro);
    std::erase_if(pastas, [&](const Registrada& r) { return r.pasta == pasta; });
}

}  // namespace conferix::trabalho
