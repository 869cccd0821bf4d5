/*
 * Walks a small XML document and hands each field of one group to a callback, stopping with false
 * at the first problem. LeitorXml supplies the events and the stack of open elements, and the
 * callback receives a field when its text event arrives. Text outside the group is still checked,
 * so an undecodable byte there also fails the whole read.
 */
#include "nfe/documento_sefaz.hpp"

#include <string>

#include "core/texto.hpp"
#include "nfe/leitor_xml.hpp"

namespace conferix {

bool percorrer_documento_sefaz(std::string_view bytes, const FormaDocumentoSefaz& forma,
                               const ReceberCampoSefaz& campo) {
    LeitorXml leitor(bytes);
    bool raiz_verificada = false;
    std::string buffer;
    while (true) {
        auto lido = leitor.proximo();
        if (!lido) return false;
        switch (*lido) {
            case EventoXml::Abertura:
            case EventoXml::Vazio:
                if (!raiz_verificada) {
                    if (!forma.raiz_aceita(leitor.nome())) return false;
                    raiz_verificada = true;
                }
                // A assinatura repete nomes de elemento; nada dela é lido.
                if (*lido == EventoXml::Abertura && leitor.nome() == "Signature" && !leitor.pular_elemento())
                    return false;
                break;
            case EventoXml::Texto:
            case EventoXml::Cdata: {
                const auto abertos = leitor.abertos();
                const std::size_t n = abertos.size();
                // The field is the innermost open element, so the group sits one level up and the
                // request or return two: retEvento > infEvento > cStat passes when grupo is
                // infEvento. Testing n >= 3 first keeps n - 3 from wrapping.
                const bool do_grupo = n >= 3 && abertos[n - 2] == forma.grupo &&
                                      (abertos[n - 3] == forma.pedido || abertos[n - 3] == forma.retorno);
                if (!do_grupo) {
                    if (*lido == EventoXml::Texto && !leitor.verificar_conteudo()) return false;
                    break;
                }
                auto dados = leitor.dados_de_caractere(*lido, buffer);
                if (!dados) return false;
                campo(abertos[n - 3] == forma.retorno, abertos[n - 1], aparar(*dados));
                break;
            }
            case EventoXml::Fim:
                // Fim also arrives when the input stops inside an element; the depth test turns
                // that into false.
                return leitor.profundidade() == 0;
            case EventoXml::Fechamento:
            case EventoXml::Comentario:
            case EventoXml::Declaracao:
            case EventoXml::Instrucao:
            case EventoXml::Doctype:
                break;
        }
    }
}

}  // namespace conferix
