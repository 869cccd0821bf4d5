/*
 * Turns parsed NF-e and EFD documents into indented text and gives a pass or fail verdict over a
 * list of files. percorrer_arquivos prints a header, reads the file and hands its bytes to a
 * callback; the anexar_ and formatar_ functions only build strings, and the mostrar_ functions
 * write them out. An NF-e is parsed whole and then formatted. An EFD is parsed twice from the same
 * bytes, first into a counter and then into a sink that prints records as they arrive, so the
 * second pass must follow a successful first one.
 */
#include "cli/exame.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "cli/console.hpp"
#include "cli/entrada.hpp"
#include "core/texto.hpp"
#include "nfe/ler_nfe.hpp"

namespace conferix {
namespace {

// Os campos vêm do arquivo: um caractere de controle sai na forma citada (exibir), e o
// terminal não recebe sequências de escape de um documento.
std::string ou_hifen(const std::optional<std::string>& texto) { return texto ? exibir(*texto) : "-"; }

// Prints the text stored in the value, not a number formatted again, so the digits appear as they
// were read.
std::string ou_hifen(const std::optional<ValorDecimal>& valor) { return valor ? exibir(valor->texto.str()) : "-"; }

// A foreign identifier goes through forma_citada in every case, while CNPJ and CPF use the plain
// exibir form.
std::string identificacao(const Documento& documento) {
    switch (documento.tipo) {
        case Documento::Tipo::Cnpj: return "CNPJ " + exibir(documento.valor);
        case Documento::Tipo::Cpf: return "CPF " + exibir(documento.valor);
        case Documento::Tipo::IdEstrangeiro: return "estrangeiro " + forma_citada(documento.valor);
    }
    // Reached only if tipo holds a value outside the enumerators; leaving out a default case lets
    // compiler switch warnings point at a newly added one.
    return {};
}

std::string texto_icms(const std::optional<GrupoIcms>& icms) {
    if (!icms) return "-";
    switch (icms->tipo) {
        case GrupoIcms::Tipo::Cst: return "CST " + exibir(icms->codigo);
        case GrupoIcms::Tipo::Csosn: return "CSOSN " + exibir(icms->codigo);
    }
    return {};
}

std::string texto_ibscbs(const std::optional<GrupoIbsCbs>& grupo) {
    if (!grupo) return "-";
    return "CST " + exibir(grupo->cst) + " / cClassTrib " + exibir(grupo->c_class_trib);
}

// The widths keep the columns of consecutive items aligned: "CSOSN 102" takes 9 of the 10
// positions of the ICMS column. The IBS/CBS text needs no padding because it ends the line.
void anexar_item(std::string& s, const Item& item) {
    s += "   #";
    s += alinhar_esquerda(std::to_string(item.n_item), 3);
    s += " NCM ";
    s += alinhar_esquerda(exibir(item.ncm), 10);
    s += " CFOP ";
    s += alinhar_esquerda(exibir(item.cfop), 5);
    s += " vProd ";
    s += alinhar_esquerda(exibir(item.v_prod.texto), 14);
    s += " | ICMS ";
    s += alinhar_esquerda(texto_icms(item.icms), 10);
    s += " | IBS/CBS ";
    s += texto_ibscbs(item.ibscbs);
    s += '\n';
}

// O 0000 e a linha que conta os documentos, que vêm em seguida.
void anexar_0000(std::string& s, const Registro0000& r, std::size_t documentos) {
    // The period label comes from the final date, not the initial one. The document count is a
    // parameter because this header is printed before the C100 records have been seen in the
    // streaming dump.
    s += "  0000  competência " + r.dt_fin.competencia() + "  (" + r.dt_ini.iso() + " a " + r.dt_fin.iso() +
         ")   perfil " + exibir(r.ind_perfil) + "\n";
    // O CNPJ prevalece quando os dois vieram.
    const std::string inscricao = r.cnpj  ? "CNPJ " + exibir(*r.cnpj)
                                  : r.cpf ? "CPF " + exibir(*r.cpf)
                                          : std::string("(sem inscrição)");
    s += "        " + exibir(r.nome) + "   " + inscricao + "   UF " + exibir(r.uf) + "   IE " + exibir(r.ie) + "\n";
    s += "  documentos (" + std::to_string(documentos) + ")\n";
}

// Só a linha do C100; os seus C190 vêm depois, cada um na sua.
void anexar_c100(std::string& s, const RegistroC100& c100) {
    s += "   mod " + exibir(c100.cod_mod);
    s += " nº " + alinhar_esquerda(std::to_string(c100.num_doc), 9);
    s += " série " + alinhar_esquerda(ou_hifen(c100.ser), 3);
    s += ' ';
    s += c100.situacao.texto();
    // Only 0 means entrada here, and on the next line only 0 means própria; any other value takes
    // the second label.
    s += c100.ind_oper == 0 ? "  entrada/" : "  saída/";
    s += c100.ind_emit == 0 ? "própria" : "terceiros";
    s += "  VL_DOC " + alinhar_esquerda(ou_hifen(c100.vl_doc), 14);
    s += " chave " + (c100.chv_nfe ? exibir(*c100.chv_nfe) : std::string("(ausente)"));
    s += '\n';
}

void anexar_c190(std::string& s, const RegistroC190& c190) {
    s += "      C190  CST " + exibir(c190.cst_icms) + " CFOP " + exibir(c190.cfop);
    s += "  VL_OPR " + exibir(c190.vl_opr.texto);
    s += "  VL_BC " + exibir(c190.vl_bc_icms.texto);
    s += "  VL_ICMS " + exibir(c190.vl_icms.texto);
    s += '\n';
}

// A missing line count drops its line altogether, whereas the invalid values section is written
// even when the list is empty, as "nenhum".
void anexar_fim_efd(std::string& s, std::optional<std::uint32_t> qtd_lin, std::span<const ValorInvalido> invalidos) {
    if (qtd_lin) s += "  9999  linhas declaradas: " + std::to_string(*qtd_lin) + "\n";
    s += formatar_valores_invalidos(invalidos);
}

// A primeira passada do inspecionar-efd: confere o arquivo inteiro e conta os documentos,
// que aparecem antes da lista.
class ContagemC100 final : public DestinoEfd {
public:
    void registro_0000(Registro0000&&) override {}
    void c100(RegistroC100&&) override { ++quantidade; }
    void c190(RegistroC190&&) override {}

    // Grows while the file is still being parsed, so it is a complete total only after ler_efd has
    // returned success.
    std::size_t quantidade = 0;
};

// A segunda: mostra cada registro assim que é lido; do arquivo só ficam os valores ilegíveis,
// listados no fim.
class DespejoEfd final : public DestinoEfd {
public:
    // The output is held by reference and must outlive this object. The count has to come from an
    // earlier pass, since registro_0000 prints it before the first C100.
    DespejoEfd(SaidaEmBlocos& saida, std::size_t documentos) : saida_(saida), documentos_(documentos) {}

    void registro_0000(Registro0000&& registro) override {
        anexar_0000(saida_.texto, registro, documentos_);
        // Called after the whole record has been appended, so a block is not handed over with half
        // a line in it.
        saida_.pronto();
    }
    void c100(RegistroC100&& registro) override {
        anexar_c100(saida_.texto, registro);
        saida_.pronto();
    }
    void c190(RegistroC190&& registro) override {
        anexar_c190(saida_.texto, registro);
        saida_.pronto();
    }
    // Kept for fim(), because the trailer is printed after all the records.
    void qtd_lin(std::optional<std::uint32_t> quantidade) override { qtd_lin_ = quantidade; }
    void valor_invalido(ValorInvalido&& valor) override { invalidos.push_back(std::move(valor)); }
    // Stores a copy instead of writing at once, so the warning can follow the dump and also decide
    // the verdict.
    void sem_9999(const ErroEfd& erro) override { incompleta = erro; }

    // Call it once, after ler_efd returns: the line count and the invalid values are collected
    // during the reading. It only appends to the buffer, so the caller still has to empty it.
    void fim() { anexar_fim_efd(saida_.texto, qtd_lin_, invalidos); }

    std::vector<ValorInvalido> invalidos;
    std::optional<ErroEfd> incompleta;  // sem o 9999: mostrado assim mesmo, com um aviso

private:
    SaidaEmBlocos& saida_;
    std::size_t documentos_;
    std::optional<std::uint32_t> qtd_lin_;
};

}  // namespace

// An error from reading or from tratar ends the loop and discards the verdict so far, while a
// false lets the next files run. Results true, false, true mean three files handled and false
// returned. An empty list returns true.
Resultado<bool> percorrer_arquivos(std::span<const std::string> caminhos, const TratarArquivo& tratar) {
    bool passou = true;
    std::string bytes;  // reaproveitado de um arquivo para o outro
    for (std::size_t i = 0; i < caminhos.size(); ++i) {
        // Printed before the read, so a file that cannot be opened already has its name on the
        // output.
        mostrar_cabecalho_arquivo(caminhos[i], i);
        if (auto lido = ler_arquivo(caminhos[i], bytes); !lido) {
            return std::unexpected(std::move(lido.error()));
        }
        // The view points into the shared buffer, which the next file overwrites; tratar must not
        // keep it after returning.
        auto resultado = tratar(bytes);
        if (!resultado) return std::unexpected(std::move(resultado.error()));
        passou = passou && *resultado;
    }
    return passou;
}

void mostrar_cabecalho_arquivo(std::string_view caminho, std::size_t posicao) {
    std::string s = posicao > 0 ? "\n== " : "== ";
    s += exibir(caminho);
    s += " ==\n";
    escrever_saida(s);
}

// Returns a complete section with its line ends, so callers append it as it is, with or without
// entries.
std::string formatar_valores_invalidos(std::span<const ValorInvalido> valores) {
    if (valores.empty()) return "  valores inválidos: nenhum\n";
    std::string s = "  valores inválidos:\n";
    for (const ValorInvalido& v : valores) {
        s += "   - ";
        s += v.caminho;
        s += " = ";
        // The cut comes before the quoting, so the closing quote and the escapes are not
        // themselves cut off.
        s += forma_citada(cortado(v.texto));
        s += '\n';
    }
    return s;
}

std::string formatar_nfe(const NFe& nfe) {
    const Identificacao& ide = nfe.ide;
    std::string s;
    s += "  chave       ";
    s += nfe.chave.como_str();
    s += "\n  emissão     ";
    s += exibir(ide.data_emissao());
    s += "  (ambiente " + ide.ambiente.texto() + ")\n";
    s += "  modelo/série/nº  " + std::to_string(ide.modelo) + "/" + std::to_string(ide.serie) + "/" +
         std::to_string(ide.numero) + "   natOp " + forma_citada(ide.nat_op) + "\n";

    const Emitente& emit = nfe.emitente;
    s += "  emitente    " + identificacao(emit.documento) + "   UF " + ou_hifen(emit.uf) + "   CRT " +
         (emit.crt ? std::to_string(*emit.crt) : std::string("-")) + "\n";

    // A missing recipient and a recipient without a document are different cases and get different
    // texts.
    if (!nfe.destinatario) {
        s += "  destinatário (ausente)\n";
    } else {
        const Destinatario& dest = *nfe.destinatario;
        s += "  destinatário " +
             (dest.documento ? identificacao(*dest.documento) : std::string("(sem documento)")) +
             "   UF " + ou_hifen(dest.uf) + "\n";
    }

    // The absence is spelled out because an NF-e without its authorization protocol is still
    // parsed and shown.
    if (!nfe.protocolo) {
        s += "  protocolo   (ausente — sem protocolo de autorização)\n";
    } else {
        const Protocolo& prot = *nfe.protocolo;
        s += "  protocolo   " + prot.status.texto() + "   nProt " + ou_hifen(prot.n_prot) + "   " +
             exibir(prot.dh_recbto) + "\n";
    }

    s += "  itens (" + std::to_string(nfe.itens.size()) + ")\n";
    for (const Item& item : nfe.itens) anexar_item(s, item);

    const Totais& tot = nfe.totais;
    s += "  totais      vProd " + exibir(tot.v_prod.texto) + "   vICMS " + exibir(tot.v_icms.texto) + "   vNF " +
         exibir(tot.v_nf.texto) + "\n";
    // Unlike the recipient and the protocol, these totals leave no line when absent.
    if (tot.ibscbs) {
        s += "              IBSCBSTot: vBC " + exibir(tot.ibscbs->v_bc_ibscbs.texto) + "   vIBS " +
             ou_hifen(tot.ibscbs->v_ibs) + "   vCBS " + ou_hifen(tot.ibscbs->v_cbs) + "\n";
    }
    if (tot.v_nf_tot) s += "              vNFTot (novos tributos): " + exibir(tot.v_nf_tot->texto) + "\n";

    s += formatar_valores_invalidos(nfe.valores_invalidos);
    return s;
}

// Uses the same helpers as DespejoEfd, so both give a record the same text; here the count is
// simply the size of the list already in memory, and each C190 is printed under the C100 that owns
// it.
std::string formatar_efd(const ArquivoEfd& efd) {
    std::string s;
    anexar_0000(s, efd.registro_0000, efd.c100.size());
    for (const RegistroC100& c100 : efd.c100) {
        anexar_c100(s, c100);
        for (const RegistroC190& c190 : c100.c190) anexar_c190(s, c190);
    }
    anexar_fim_efd(s, efd.qtd_lin, efd.valores_invalidos);
    return s;
}

void mostrar_nfe(const NFe& nfe) { escrever_saida(formatar_nfe(nfe)); }

void mostrar_efd(const ArquivoEfd& efd) { escrever_saida(formatar_efd(efd)); }

void mostrar_valores_invalidos(std::span<const ValorInvalido> valores) {
    escrever_saida(formatar_valores_invalidos(valores));
}

namespace {

// Um arquivo por vez: o documento lido é mostrado; aprovado é o lido sem valor ilegível.
template <class Ler, class Mostrar>
Resultado<bool> examinar(std::span<const std::string> arquivos, Ler ler, Mostrar mostrar) {
    // A parse failure is printed and becomes false, not an error, so one bad document does not
    // stop the remaining files. A read failure in percorrer_arquivos does stop them.
    return percorrer_arquivos(arquivos, [&](std::string_view bytes) -> Resultado<bool> {
        auto lido = ler(bytes);
        if (!lido) {
            escrever_saida("  FALHOU: " + lido.error().mensagem() + "\n");
            return false;
        }
        mostrar(*lido);
        // The document has already been shown in full; unreadable values only change the verdict.
        return lido->valores_invalidos.empty();
    });
}

}  // namespace

Resultado<bool> inspecionar(std::span<const std::string> arquivos) {
    return examinar(arquivos, ler_nfe, mostrar_nfe);
}

// A EFD não é guardada inteira (uma de 1 GB ocuparia alguns GB no modelo e no texto): uma
// passada confere o arquivo e conta os documentos, e só então a segunda o mostra, registro a
// registro. Um arquivo com erro mostra só o erro, como antes.
Resultado<bool> inspecionar_efd(std::span<const std::string> arquivos) {
    // Recovers the path for the warning, since the callback receives only bytes. It stays in step
    // because each successful read leads to exactly one call, and a failed read ends the loop.
    std::size_t atual = 0;  // percorrer_arquivos trata um arquivo por vez, na ordem
    return percorrer_arquivos(arquivos, [&](std::string_view bytes) -> Resultado<bool> {
        // Advances before any return, so a file that fails the first pass does not shift the path
        // of the next one.
        const std::string_view caminho = arquivos[atual++];
        ContagemC100 contagem;
        // Nothing of the document is written before this pass succeeds, so a broken file shows the
        // failure line instead of a partial dump.
        if (auto conferido = ler_efd(bytes, contagem); !conferido) {
            escrever_saida("  FALHOU: " + conferido.error().mensagem() + "\n");
            return false;
        }
        // One buffer for each file, declared before the sink that refers to it and therefore
        // destroyed after it.
        SaidaEmBlocos saida;
        DespejoEfd despejo(saida, contagem.quantidade);
        // A mesma leitura que acabou de passar: não há erro novo.
        if (auto lido = ler_efd(bytes, despejo); !lido) return std::unexpected(Erro::de(lido.error()));
        // The trailer goes into the buffer first, then the buffer is emptied, and only then may
        // the warning be written, so the warning comes after the text it refers to.
        despejo.fim();
        saida.esvaziar();
        // A missing 9999 does not fail the parse, but the file does not pass. ContagemC100 ignores
        // sem_9999, so the warning appears once despite the two passes.
        if (despejo.incompleta) {
            escrever_erros("aviso: " + exibir(caminho) + ": " + despejo.incompleta->mensagem() + "\n");
            return false;
        }
        return despejo.invalidos.empty();
    });
}

}  // namespace conferix
