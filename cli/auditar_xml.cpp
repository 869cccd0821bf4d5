#include "cli/auditar_xml.hpp"

#include <string_view>
#include <utility>

#include "cli/console.hpp"
#include "cli/exame.hpp"
#include "core/texto.hpp"
#include "nfe/ler_nfe.hpp"
#include "rules/achado.hpp"

namespace conferix {

std::string formatar_achados_xml(std::span<const Achado> achados) {
    if (achados.empty()) return "  sem achados\n";
    std::string s;
    for (const Achado& a : achados) {
        // Rótulos com cinco caracteres ao menos nesta listagem (a do conciliar usa seis).
        s += "  [" + alinhar_esquerda(rotulo_severidade(a.severidade), 5) + "] ";
        s += a.regra;
        if (a.item) s += " item " + std::to_string(*a.item);
        s += "  ";
        s += exibir(a.mensagem);  // traz valores do XML: um controle sai na forma citada
        if (a.valor_em_risco) s += "  (R$ " + a.valor_em_risco->texto() + ")";
        s += "\n          fonte: ";
        s += a.fonte;
        s += '\n';
    }
    return s;
}

void mostrar_achados_xml(std::span<const Achado> achados) { escrever_saida(formatar_achados_xml(achados)); }

Resultado<bool> auditar_xml(std::span<const std::string> arquivos) {
    const Catalogo catalogo = carregar_catalogo();
    return auditar_xml(arquivos, catalogo);
}

Resultado<bool> auditar_xml(std::span<const std::string> arquivos, const Catalogo& catalogo) {
    return percorrer_arquivos(arquivos, [&catalogo](std::string_view bytes) -> Resultado<bool> {
        auto nfe = ler_nfe(bytes);
        if (!nfe) {
            escrever_saida("  FALHOU ao ler: " + nfe.error().mensagem() + "\n");
            return false;
        }
        // O mesmo Bloco A das leituras de pasta. Regra ausente do catálogo é defeito do
        // programa, não do arquivo: para tudo.
        auto achados = sem_contexto(auditar_bloco_a(*nfe, catalogo));
        if (!achados) return std::unexpected(std::move(achados.error()));
        mostrar_achados_xml(*achados);
        return erros_em(*achados) == 0;
    });
}

}  // namespace conferix
