// Alvo ler_efd: bytes quaisquer como um arquivo da EFD (lido e reconhecido como livro do SPED).
// Além de não cair: todo texto guardado é UTF-8 válido, as datas estão nas faixas aceitas e
// cada valor sem número vindo de campo não vazio corresponde a uma entrada de valores_invalidos;
// as datas de documento e o COD_SIT ilegíveis também entram lá, cada um de um C100 em que o
// campo ficou ausente (data) ou com o código de ilegível (situação).
#include <string>

#include "core/texto.hpp"
#include "efd/efd.hpp"
#include "fuzz/alvo.hpp"

namespace conferix::fuzz {

namespace {

constexpr std::size_t limite = 256 * 1024;

void conferir_texto(std::string_view s) { exigir(utf8_valido(s), "texto da EFD não é UTF-8 válido"); }

void conferir_data(const DataEfd& d) {
    exigir(d.ano <= 9999 && d.mes >= 1 && d.mes <= 12 && d.dia >= 1 && d.dia <= 31, "data fora da faixa");
    exigir(d.iso().size() == 10 && d.competencia().size() == 7, "data mal formatada");
}

// Conta os valores sem número de campo não vazio (os que a leitura precisa ter listado).
std::size_t ilegivel(const ValorDecimal& v) {
    conferir_texto(v.texto);
    exigir(v.texto.vista().find(',') == std::string_view::npos || v.texto.vista().find('.') != std::string_view::npos,
           "vírgula decimal não trocada por ponto");
    return !v.valor && !v.texto.empty() ? 1 : 0;
}

void conferir(const ArquivoEfd& a) {
    const Registro0000& r = a.registro_0000;
    for (const std::string* s : {&r.cod_ver, &r.nome, &r.uf, &r.ie, &r.cod_mun, &r.ind_perfil})
        conferir_texto(*s);
    exigir(!r.cod_ver.empty() && !r.nome.empty() && !r.uf.empty() && !r.ie.empty() && !r.cod_mun.empty() &&
               !r.ind_perfil.empty(),
           "campo obrigatório vazio aceito");
    if (r.cnpj) conferir_texto(*r.cnpj);
    if (r.cpf) conferir_texto(*r.cpf);
    conferir_data(r.dt_ini);
    conferir_data(r.dt_fin);
    std::size_t sem_numero = 0, sem_dt_doc = 0, sem_dt_e_s = 0, sit_ilegivel = 0;
    for (const RegistroC100& c : a.c100) {
        sem_dt_doc += !c.dt_doc;
        sem_dt_e_s += !c.dt_e_s;
        sit_ilegivel += c.situacao.codigo() == SituacaoDocumento::codigo_ilegivel;
        conferir_texto(c.cod_mod);
        for (const auto* s : {&c.cod_part, &c.ser, &c.chv_nfe})
            if (*s) conferir_texto(**s);
        if (c.dt_doc) conferir_data(*c.dt_doc);
        if (c.dt_e_s) conferir_data(*c.dt_e_s);
        for (const auto* v : {&c.vl_doc, &c.vl_bc_icms, &c.vl_icms, &c.vl_icms_st, &c.vl_ipi})
            if (*v) sem_numero += ilegivel(**v);
        for (const RegistroC190& d : c.c190) {
            conferir_texto(d.cst_icms);
            conferir_texto(d.cfop);
            if (d.aliq_icms) sem_numero += ilegivel(*d.aliq_icms);
            sem_numero += ilegivel(d.vl_opr) + ilegivel(d.vl_bc_icms) + ilegivel(d.vl_icms);
        }
    }
    std::size_t valores = 0, dt_doc = 0, dt_e_s = 0, cod_sit = 0;
    for (const ValorInvalido& v : a.valores_invalidos) {
        conferir_texto(v.texto);
        exigir(!v.texto.empty(), "valor inválido vazio listado");
        if (v.caminho == "DT_DOC") ++dt_doc;
        else if (v.caminho == "DT_E_S") ++dt_e_s;
        else if (v.caminho == "COD_SIT") ++cod_sit;
        else ++valores;
    }
    exigir(sem_numero == valores, "valores sem número e valores_invalidos não batem");
    exigir(dt_doc <= sem_dt_doc && dt_e_s <= sem_dt_e_s && cod_sit <= sit_ilegivel,
           "data ou situação ilegível listada sem C100 que a perdeu");
}

}  // namespace

int conferix_alvo(const std::uint8_t* dados, std::size_t tamanho) {
    if (tamanho > limite) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(dados), tamanho);
    (void)reconhecer_outro_livro(bytes);  // só não pode cair
    auto r = ler_efd(bytes);
    if (r) {
        conferir(*r);
    } else {
        conferir_mensagem_de_erro(r.error().mensagem());
    }
    return 0;
}

}  // namespace conferix::fuzz
