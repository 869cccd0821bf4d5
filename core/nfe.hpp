#pragma once
// Modelo em memória de uma NF-e (modelo 55, leiaute 4.00 com os grupos IBS/CBS): só o que a
// auditoria usa. Todo texto é cópia própria; nada aponta de volta para o arquivo lido.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chave.hpp"
#include "core/texto_curto.hpp"
#include "core/valores.hpp"

namespace conferix {

struct Documento {
    enum class Tipo : std::uint8_t { Cnpj, Cpf, IdEstrangeiro };
    Tipo tipo;
    std::string valor;  // como lido, sem validação
    bool operator==(const Documento&) const = default;
};

struct Identificacao {
    std::uint8_t c_uf = 0;
    std::string nat_op;
    std::uint8_t modelo = 0;
    std::uint16_t serie = 0;
    std::uint32_t numero = 0;
    std::string dh_emi;  // como escrito, com o fuso; nunca interpretado como data-hora
    std::uint8_t tp_nf = 0;
    std::uint8_t id_dest = 0;
    std::uint8_t tp_emis = 0;
    Ambiente ambiente;
    std::uint8_t fin_nfe = 0;

    // Data de emissão: os 10 primeiros bytes de dh_emi quando ele é mais longo e o byte 10
    // começa um caractere; senão dh_emi inteiro.
    std::string_view data_emissao() const;
};

struct Emitente {
    Documento documento;  // Cnpj ou Cpf
    std::optional<std::string> uf;
    std::optional<std::uint8_t> crt;
    std::string nome = {};  // xNome; vazio quando não veio
};

struct Destinatario {
    std::optional<Documento> documento;
    std::optional<std::string> uf;  // "EX" marca destinatário estrangeiro
    std::string nome = {};          // xNome; vazio quando não veio
};

struct GrupoIcms {
    enum class Tipo : std::uint8_t { Cst, Csosn };
    Tipo tipo;
    TextoCurto codigo;
    bool operator==(const GrupoIcms&) const = default;
};

struct GrupoIbsCbs {
    TextoCurto cst;
    TextoCurto c_class_trib;
    bool operator==(const GrupoIbsCbs&) const = default;
};

// Os códigos do item são curtos e os itens de um mês, muitos: ficam em TextoCurto.
struct Item {
    std::uint16_t n_item = 0;
    TextoCurto c_prod;
    TextoCurto x_prod;  // a descrição; vazia quando não veio
    TextoCurto ncm;
    TextoCurto cfop;
    ValorDecimal v_prod;
    std::optional<GrupoIcms> icms;
    std::optional<GrupoIbsCbs> ibscbs;
    // Os valores do item que a conciliação com o C190 soma. Ausente: o elemento não veio, ou
    // veio ilegível (e então está em NFe::valores_invalidos). Números, não textos: são muitos.
    std::optional<std::uint8_t> orig{};  // origem da mercadoria (ICMS/orig)
    std::optional<Decimal> p_icms{}, v_bc{}, v_icms{};  // do grupo ICMS
    std::optional<Decimal> v_icms_st{}, v_fcp_st{};     // vICMSST e vFCPST do grupo ICMS
    std::optional<Decimal> v_ipi{};                     // IPI/IPITrib
    std::optional<Decimal> v_frete{}, v_seg{}, v_desc{}, v_outro{};  // prod
};

struct TotaisIbsCbs {
    ValorDecimal v_bc_ibscbs;
    std::optional<ValorDecimal> v_ibs;
    std::optional<ValorDecimal> v_cbs;
};

struct Totais {
    ValorDecimal v_prod;
    ValorDecimal v_nf;
    ValorDecimal v_icms;
    std::optional<TotaisIbsCbs> ibscbs;
    std::optional<ValorDecimal> v_nf_tot;
    std::optional<ValorDecimal> v_bc{}, v_st{}, v_ipi{};  // ICMSTot
};

struct Protocolo {
    Chave chave;  // sempre igual à chave da NF-e
    StatusProtocolo status;
    std::string dh_recbto;
    std::optional<std::string> n_prot;
};

struct NFe {
    Chave chave;
    Identificacao ide;
    Emitente emitente;
    std::optional<Destinatario> destinatario;
    std::vector<Item> itens;  // ao menos um, na ordem do documento
    Totais totais;
    std::optional<Protocolo> protocolo;  // ausente: sem protocolo de autorização
    std::vector<ValorInvalido> valores_invalidos;
};

}  // namespace conferix
