#include "sistema/trabalho.hpp"

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "sistema/argumentos.hpp"
#include "sistema/descritor.hpp"

#include "sistema/windows.hpp"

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
            remover_pasta(r.pasta);
        }
    }
    // O fim que o Ctrl-C teria: o processo acaba com o status de interrompido.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

Trava travar(const std::filesystem::path& pasta) {
    // Aberta sem permitir apagar: outra execução não consegue abri-la com exclusividade.
    const HANDLE h = CreateFileW(forma_longa(pasta).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<Trava>(h);
}

void soltar(Trava trava) {
    if (trava != -1) CloseHandle(reinterpret_cast<HANDLE>(trava));
}

bool livre(const std::filesystem::path& pasta) {
    const HANDLE h = CreateFileW(forma_longa(pasta).c_str(), FILE_LIST_DIRECTORY, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

void ocultar(const std::filesystem::path& pasta) {
    const std::filesystem::path longo = forma_longa(pasta);
    const DWORD atributos = GetFileAttributesW(longo.c_str());
    if (atributos != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(longo.c_str(), atributos | FILE_ATTRIBUTE_HIDDEN);
}

std::optional<std::chrono::system_clock::time_point> modificada_em(const std::filesystem::path& pasta) {
    WIN32_FILE_ATTRIBUTE_DATA dados{};
    if (!GetFileAttributesExW(forma_longa(pasta).c_str(), GetFileExInfoStandard, &dados)) return std::nullopt;
    // FILETIME: décimos de microssegundo desde 1601; o relógio do sistema conta desde 1970.
    constexpr std::int64_t de_1601_a_1970 = 116'444'736'000'000'000;
    const FILETIME& hora = dados.ftLastWriteTime;
    const auto decimos =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(hora.dwHighDateTime) << 32) | hora.dwLowDateTime);
    using Decimos = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(Decimos(decimos - de_1601_a_1970)));
}

int criar_pasta(const std::filesystem::path& pasta) {
    if (CreateDirectoryW(forma_longa(pasta).c_str(), nullptr)) return 0;
    return descritor::errno_de(GetLastError());
}

// Pela listagem do sistema/, que passa de MAX_PATH: o remove_all da biblioteca não passa.
void remover_pasta(const std::filesystem::path& pasta) {
    descritor::listar(pasta, [&](const descritor::EntradaDePasta& e) {
        const std::filesystem::path longo = forma_longa(pasta / e.nome);
        if (e.link) {
            // Um link de pasta sai com RemoveDirectoryW, um de arquivo com DeleteFileW.
            if (!RemoveDirectoryW(longo.c_str())) DeleteFileW(longo.c_str());
        } else if (e.tipo == std::filesystem::file_type::directory) {
            remover_pasta(pasta / e.nome);
        } else {
            DeleteFileW(longo.c_str());
        }
    });
    RemoveDirectoryW(forma_longa(pasta).c_str());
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
