// Alvo ler_nfe: bytes quaisquer como um arquivo de NF-e.
// Além de não cair: todo texto do documento e das mensagens é UTF-8 válido, e todo valor
// ilegível guardado no documento aparece na lista de valores inválidos.
#include <string>
#include <vector>

#include "core/texto.hpp"
#include "fuzz/alvo.hpp"
#include "nfe/ler_nfe.hpp"

namespace conferix::fuzz {

namespace {

// The bound is inclusive: 262144 bytes are still parsed, 262145 are skipped.
constexpr std::size_t limite = 256 * 1024;  // entradas maiores só deixam o fuzzer lento

void conferir_texto(std::string_view s) { exigir(utf8_valido(s), "texto do documento não é UTF-8 válido"); }

// Parses the stored text again and compares only whether a number results, not which one. Text
// such as "abc" gives no number both times, passes that check, and must then be found in the list.
void conferir_valor(const ValorDecimal& v, const std::vector<ValorInvalido>& invalidos) {
    conferir_texto(v.texto);
    exigir(v.valor.has_value() == ValorDecimal::ler(v.texto).valor.has_value(), "valor não confere com o texto");
    if (v.valor) return;
    // Matching is by text alone, so one entry satisfies several fields that hold the same
    // unreadable text.
    for (const ValorInvalido& i : invalidos)
        if (i.texto == v.texto) return;
    exigir(false, "valor sem número fora de valores_invalidos");
}

// An absent field passes with no entry in the list; only a present one is held to the rules of
// conferir_valor.
void conferir_opcional(const std::optional<ValorDecimal>& v, const std::vector<ValorInvalido>& invalidos) {
    if (v) conferir_valor(*v, invalidos);
}

void conferir(const NFe& n) {
    const auto& inv = n.valores_invalidos;
    exigir(!n.itens.empty(), "documento sem itens");
    conferir_texto(n.ide.nat_op);
    conferir_texto(n.ide.dh_emi);
    conferir_texto(n.ide.data_emissao());
    conferir_texto(n.emitente.documento.valor);
    if (n.emitente.uf) conferir_texto(*n.emitente.uf);
    if (n.destinatario) {
        if (n.destinatario->documento) conferir_texto(n.destinatario->documento->valor);
        if (n.destinatario->uf) conferir_texto(*n.destinatario->uf);
    }
    for (const Item& it : n.itens) {
        conferir_texto(it.c_prod);
        conferir_texto(it.ncm);
        conferir_texto(it.cfop);
        conferir_valor(it.v_prod, inv);
        if (it.icms) conferir_texto(it.icms->codigo);
        if (it.ibscbs) {
            conferir_texto(it.ibscbs->cst);
            conferir_texto(it.ibscbs->c_class_trib);
        }
    }
    conferir_valor(n.totais.v_prod, inv);
    conferir_valor(n.totais.v_nf, inv);
    conferir_valor(n.totais.v_icms, inv);
    conferir_opcional(n.totais.v_nf_tot, inv);
    if (n.totais.ibscbs) {
        conferir_valor(n.totais.ibscbs->v_bc_ibscbs, inv);
        conferir_opcional(n.totais.ibscbs->v_ibs, inv);
        conferir_opcional(n.totais.ibscbs->v_cbs, inv);
    }
    if (n.protocolo) {
        // The protocol is optional, but once present its key must equal the document's own.
        exigir(n.protocolo->chave == n.chave, "chave do protocolo diferente da chave da NF-e");
        conferir_texto(n.protocolo->dh_recbto);
        if (n.protocolo->n_prot) conferir_texto(*n.protocolo->n_prot);
    }
    // This is the reverse of conferir_valor: there an unreadable field needs an entry, here each
    // entry must really be unreadable. A listed "1.5" would abort, since it parses. An entry that
    // matches none of the fields checked above is still accepted.
    for (const ValorInvalido& i : inv) {
        conferir_texto(i.texto);
        exigir(!ValorDecimal::ler(i.texto).valor, "valor legível listado como inválido");
    }
}

}  // namespace

int conferix_alvo(const std::uint8_t* dados, std::size_t tamanho) {
    if (tamanho > limite) return 0;
    auto r = ler_nfe(std::string_view(reinterpret_cast<const char*>(dados), tamanho));
    if (r) {
        conferir(*r);
    } else {
        conferir_mensagem_de_erro(r.error().mensagem());
        // The debug form is checked for encoding only, so unlike the message it may be empty.
        exigir(utf8_valido(r.error().depuracao()), "forma de depuração não é UTF-8 válido");
    }
    return 0;
}

}  // namespace conferix::fuzz
