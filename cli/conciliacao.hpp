#pragma once
// conciliar: as NF-e de uma pasta contra a EFD da competência (Bloco B), impresso no console.

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/comando.hpp"
#include "cli/erro.hpp"
#include "rules/bloco_b.hpp"

namespace conferix {

// Tudo o que o conciliar imprime depois de ler as entradas: cabeçalho, contagem por balde,
// achados e, só quando há achados, a classificação de cada NF-e. A variante formatar_
// devolve o texto.
std::string formatar_conciliacao(std::size_t nfes, std::string_view competencia,
                                 const ResultadoBlocoB& resultado);
void mostrar_conciliacao(std::size_t nfes, std::string_view competencia, const ResultadoBlocoB& resultado);

// Lê a pasta (zero NF-e é aceito), a EFD e o catálogo, roda o Bloco B e mostra o resultado.
// Reprovado quando algum achado é de severidade erro. Um erro antes da impressão volta
// como erro, sem nada escrito na saída padrão.
Resultado<StatusSaida> conciliar(std::string_view pasta, std::string_view caminho_efd);

}  // namespace conferix
