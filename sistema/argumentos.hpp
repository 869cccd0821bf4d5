#pragma once
// Argumentos do processo e caminhos de arquivo.
//
// Os textos do programa são bytes UTF-8. No POSIX um argumento ou nome de arquivo é levado
// byte a byte, mesmo que não seja UTF-8 válido; no Windows vem em UTF-16 e é convertido
// para WTF-8 (UTF-8 que admite substitutos isolados), que volta ao mesmo UTF-16 sem perda.
// Mensagens mostram esses bytes por utf8_com_substituicao, nunca crus.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace conferix {

// Argumentos do processo, sem o caminho do próprio programa.
std::vector<std::string> argumentos_do_processo(int argc, char** argv);

// Caminho a partir do texto como veio da linha de comando (ou montado pelo programa).
std::filesystem::path caminho_de(std::string_view texto);

// Texto de um caminho, na mesma codificação que caminho_de aceita.
std::string texto_de(const std::filesystem::path& caminho);

// O caminho como a API do sistema o aceita com qualquer comprimento. No Windows, um caminho
// que passa de MAX_PATH (contado já absoluto) vira absoluto, normalizado, com barras
// invertidas e o prefixo \\?\ (\\?\UNC\ na rede), que tira o limite das funções largas;
// os curtos voltam como estão (assim NUL e CON continuam sendo os dispositivos). No POSIX,
// sempre como está. Só para entregar ao sistema: as mensagens mostram o caminho do usuário.
std::filesystem::path forma_longa(const std::filesystem::path& caminho);

}  // namespace conferix
