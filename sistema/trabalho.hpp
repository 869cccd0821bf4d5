#pragma once
// Uso interno do sistema/: o que a PastaTemporaria pede a cada plataforma
// (trabalho_posix.cpp, trabalho_win32.cpp) para nunca deixar resto: a trava que diz "em uso",
// a remoção da pasta quando o processo é interrompido (Ctrl-C, SIGTERM, o console fechado) e
// a faxina das pastas que um processo morto sem aviso (SIGKILL, queda) deixou.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace conferix::trabalho {

// Trava da pasta em uso: um descritor POSIX com flock, ou um HANDLE do Windows aberto sem
// permitir apagar. -1: sem trava (a pasta funciona; só não se distingue de um resto).
using Trava = std::intptr_t;
Trava travar(const std::filesystem::path& pasta);
void soltar(Trava trava);

// A pasta de outra execução que não está em uso (nenhuma trava nela): pode ser apagada.
bool livre(const std::filesystem::path& pasta);

// Quando a pasta foi mexida pela última vez; vazio se não se pôde saber.
std::optional<std::chrono::system_clock::time_point> modificada_em(const std::filesystem::path& pasta);

// Cria a pasta; 0, EEXIST se o nome já existe, ou outro errno.
int criar_pasta(const std::filesystem::path& pasta);

// Apaga a pasta com o que houver dentro, sem seguir links (o link é apagado, não o que ele
// aponta). Falhas ficam em silêncio: o que sobrar é resto para a faxina.
void remover_pasta(const std::filesystem::path& pasta);

// Oculta no Windows (o ponto no começo do nome já oculta no POSIX).
void ocultar(const std::filesystem::path& pasta);

// A pasta passa a ser apagada, com o que tiver dentro, se o processo for interrompido antes
// de ela acabar; esquecer() desfaz. Chamada antes de criar a pasta: um sinal logo depois da
// criação já a encontra. Cabem poucas ao mesmo tempo (o programa usa uma); as que não
// couberem ficam para a faxina. anotar_trava() diz a trava dela, que no Windows é fechada
// antes de apagar.
void apagar_se_interrompido(const std::filesystem::path& pasta);
void anotar_trava(const std::filesystem::path& pasta, Trava trava);
void esquecer(const std::filesystem::path& pasta);

}  // namespace conferix::trabalho
