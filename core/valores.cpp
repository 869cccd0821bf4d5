/*
 * Turns raw field text and numeric fiscal codes into small value objects. The three code classes
 * share one scheme: de_codigo stores the number unchecked, tipo() classifies it on each call, and
 * texto() switches on that result. An unknown code is therefore never rejected or lost: it
 * classifies as Outro, and texto() shows its number.
 */
#include "core/valores.hpp"

#include "core/texto.hpp"

namespace conferix {

namespace {

// Taking `codigo` as unsigned widens the uint8_t codes, so 3 is printed as the digit in "Outro(3)"
// and not as a control character.
std::string com_codigo(std::string_view nome, unsigned codigo) {
    return std::string(nome) + "(" + std::to_string(codigo) + ")";
}

}  // namespace

ValorDecimal ValorDecimal::ler(std::string_view texto) {
    // Pontas ASCII visíveis não são espaço: o caso comum dispensa a tabela Unicode.
    auto visivel = [](char c) { return c > ' ' && c < 0x7F; };
    // The front() and back() calls need the empty check before them. Any other end byte, including
    // every non-ASCII one, takes the slower path through aparar().
    const bool aparado = !texto.empty() && visivel(texto.front()) && visivel(texto.back());
    // Only the number is read from trimmed text; the stored copy keeps its outer spaces, so " 5 "
    // and "5" compare as different values.
    return ValorDecimal{TextoCurto(texto), Decimal::ler(aparado ? texto : aparar(texto))};
}

Ambiente Ambiente::de_codigo(std::uint8_t tp_amb) {
    Ambiente a;
    a.codigo_ = tp_amb;
    return a;
}

Ambiente::Tipo Ambiente::tipo() const {
    switch (codigo_) {
        case 1: return Tipo::Producao;
        case 2: return Tipo::Homologacao;
        default: return Tipo::Outro;
    }
}

std::string Ambiente::texto() const {
    switch (tipo()) {
        case Tipo::Producao: return "produção";
        case Tipo::Homologacao: return "homologação";
        case Tipo::Outro: return com_codigo("Outro", codigo_);
    }
    return {};
}

StatusProtocolo StatusProtocolo::de_codigo(std::uint16_t c_stat) {
    StatusProtocolo s;
    s.codigo_ = c_stat;
    return s;
}

// Codes outside these cases, such as 135, give Outro, so a newly handled code needs a case here.
StatusProtocolo::Tipo StatusProtocolo::tipo() const {
    switch (codigo_) {
        case 100: return Tipo::Autorizada;
        case 150: return Tipo::AutorizadaForaDePrazo;
        // Uso denegado: irregularidade do emitente (110, 301) ou do destinatário (302, 303).
        case 110:
        case 301:
        case 302:
        case 303: return Tipo::Denegada;
        // Cancelamento no estilo antigo, no próprio protocolo (151: fora de prazo).
        case 101:
        case 151: return Tipo::Cancelada;
        default: return Tipo::Outro;
    }
}

std::string StatusProtocolo::texto() const {
    switch (tipo()) {
        case Tipo::Autorizada: return "Autorizada";
        case Tipo::AutorizadaForaDePrazo: return "AutorizadaForaDePrazo";
        case Tipo::Denegada: return "Denegada";
        case Tipo::Cancelada: return "Cancelada";
        case Tipo::Outro: return com_codigo("Outro", codigo_);
    }
    return {};
}

SituacaoDocumento SituacaoDocumento::de_codigo(std::uint8_t cod_sit) {
    SituacaoDocumento s;
    s.codigo_ = cod_sit;
    return s;
}

// The cast ties the enum order to the codes: 2 gives Cancelado. Reordering the variants would
// still compile but would reclassify documents.
SituacaoDocumento::Tipo SituacaoDocumento::tipo() const {
    // Os códigos 00 a 08 seguem a ordem das variantes.
    if (codigo_ <= 8) return static_cast<Tipo>(codigo_);
    // Takes 9 to 255, including codigo_ilegivel.
    return Tipo::Outro;
}

std::string SituacaoDocumento::texto() const {
    switch (tipo()) {
        case Tipo::Regular: return "Regular";
        case Tipo::RegularExtemporaneo: return "RegularExtemporaneo";
        case Tipo::Cancelado: return "Cancelado";
        case Tipo::CanceladoExtemporaneo: return "CanceladoExtemporaneo";
        case Tipo::Denegado: return "Denegado";
        case Tipo::NumeracaoInutilizada: return "NumeracaoInutilizada";
        case Tipo::Complementar: return "Complementar";
        case Tipo::ComplementarExtemporaneo: return "ComplementarExtemporaneo";
        case Tipo::RegimeEspecial: return "RegimeEspecial";
        case Tipo::Outro: return com_codigo("Outro", codigo_);
    }
    return {};
}

}  // namespace conferix
