#pragma once
// Mês sintético do benchmark: uma distribuidora fictícia de SP e as suas vendas de setembro/2026,
// em NF-e como as que chegam de um ERP (nfeProc com protocolo, endereços completos, itens com os
// grupos de imposto de costume e IBS/CBS, totais, transporte, cobrança, pagamento e assinatura;
// uns 15 KB cada, UTF-8 numa linha só) e a EFD ICMS/IPI que as escritura (Windows-1252, CR LF,
// com os blocos de costume). Determinístico para os mesmos parâmetros.
//
// Somas de conferência (quem lê o mês pode imprimir as mesmas para provar que leu tudo):
//   por NF-e, FNV-1a 64 sobre  Id "\n" nNF "\n" (vProd "\n")* vNF "\n"  (infNFe/@Id, ide/nNF,
//   cada det/prod/vProd e total/ICMSTot/vNF, como escritos); `hash` é a soma módulo 2^64 das
//   somas das NF-e, e não depende da ordem da listagem.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace conferix {

struct ParametrosMes {
    std::uint32_t nfe = 1000;
    std::uint64_t semente = 20260901;
    std::uint16_t itens_por_nfe = 0;  // 0: sorteado em cada NF-e (mediana 6, até 60)
    // Itens sem o grupo IBSCBS e total sem IBSCBSTot, de emitente do Regime Normal: cada item
    // vira um achado A-IBSCBS-001, e nenhum outro achado do Bloco A.
    bool sem_ibscbs = false;
    // Compras de terceiros escrituradas (C100 com C170), sem XML na pasta, por mil NF-e.
    std::uint16_t entradas_por_mil = 50;
    // Das compras escrituradas, quantas por mil têm também o XML na pasta: a NF-e recebida, do
    // fornecedor (emitente) para a empresa (destinatária), que concilia sem achado. Com 0, o
    // mês do benchmark; com outro valor, o mesmo mês (as mesmas NF-e próprias e a mesma EFD)
    // e esses XML a mais, que saem de um sorteio à parte.
    std::uint16_t recebidas_por_mil = 0;
};

struct SomasXml {
    std::uint64_t arquivos = 0;
    std::uint64_t bytes = 0;
    std::uint64_t itens = 0;
    std::uint64_t itens_sem_ibscbs = 0;
    std::uint64_t vnf_centavos = 0;
    std::uint64_t hash = 0;
    std::uint64_t menor = 0;  // bytes do menor arquivo
    std::uint64_t maior = 0;
};

struct SomasEfd {
    std::uint64_t bytes = 0;
    std::uint64_t linhas = 0;
    std::uint64_t c100 = 0;
    std::uint64_t c190 = 0;
    std::uint64_t vl_doc_centavos = 0;
};

struct NfeGerada {
    std::string nome;  // <chave>-procNFe.xml
    std::string xml;
};

class GeradorMes {
public:
    explicit GeradorMes(const ParametrosMes& parametros);
    ~GeradorMes();
    GeradorMes(const GeradorMes&) = delete;
    GeradorMes& operator=(const GeradorMes&) = delete;

    // Escreve a próxima NF-e em `nota`, reaproveitando a memória dela; false depois da última.
    // Uma recebida com XML sai logo depois da NF-e própria em que a compra foi escriturada.
    bool proxima(NfeGerada& nota);

    // A EFD do mês; só depois da última NF-e.
    std::string efd();

    const SomasXml& somas_xml() const;
    const SomasEfd& somas_efd() const;

private:
    struct Estado;
    std::unique_ptr<Estado> estado_;
};

inline constexpr std::uint64_t fnv_inicio = 0xCBF29CE484222325ull;

// FNV-1a 64 dos bytes, continuando de `h`.
std::uint64_t fnv1a_64(std::string_view bytes, std::uint64_t h = fnv_inicio);

// Texto UTF-8 em Windows-1252; o que a tabela não tem vira '?'. Só para os textos do gerador.
std::string utf8_para_windows_1252(std::string_view texto);

}  // namespace conferix
