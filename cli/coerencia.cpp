/*
 * Builds the warnings shown when the NF-e of a folder and the EFD do not fit together, or when a
 * value could not be compared. The collectors take one note or one comparison at a time, keep a
 * full count beside a capped list of examples, and turn both into text only when `avisos` is
 * called, so that call belongs after the last item. Each finished text already ends in a newline,
 * and the functions that write pass it unchanged to `escrever_erros`.
 */
#include "cli/coerencia.hpp"

#include <algorithm>

#include "cli/console.hpp"
#include "rules/bloco_b.hpp"

namespace conferix {

namespace {

std::string_view nome_do_livro(OutroLivroSped livro) {
    switch (livro) {
        case OutroLivroSped::EfdContribuicoes: return "EFD-Contribuições (PIS/COFINS)";
        case OutroLivroSped::Ecd: return "ECD (Escrituração Contábil Digital)";
        case OutroLivroSped::Ecf: return "ECF (Escrituração Contábil Fiscal)";
    }
    // Reached only by a value outside the cases above; the name then comes out empty.
    return {};
}

// AAAA-MM-DD, a forma em que a data de emissão se compara como texto com o período.
bool data_iso(std::string_view data) {
    // The size is tested first, so positions 4 and 7 exist when they are read. Only the form is
    // checked, not the calendar: the caller needs text that sorts like a date.
    if (data.size() != 10 || data[4] != '-' || data[7] != '-') return false;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i != 4 && i != 7 && (data[i] < '0' || data[i] > '9')) return false;
    }
    return true;
}

std::string aviso_outra_empresa(const Registro0000& registro) {
    // O documento pelo qual a empresa foi identificada: o CNPJ, ou o CPF quando o CNPJ falta.
    const bool por_cnpj = registro.cnpj && DocumentoCompacto(Documento::Tipo::Cnpj, *registro.cnpj).legivel();
    // `por_cnpj` already implies that the CNPJ is present, so the dereference is sound. A CNPJ
    // that is present but not legible also falls to the CPF.
    const std::string documento = por_cnpj ? "CNPJ " + *registro.cnpj : "CPF " + registro.cpf.value_or("");
    return "aviso: nenhuma NF-e da pasta tem como emitente ou destinatário a empresa da EFD, " +
           trecho(registro.nome) + " (" + trecho(documento) +
           "); confira se a EFD e as notas são da mesma empresa\n";
}

// `quantidade` is the full count and `chaves` only the examples kept: with 12 notes and 5 keys the
// list closes with "e mais 7". The comparison before the subtraction keeps the unsigned result
// from wrapping.
std::string aviso_fora_do_periodo(std::size_t quantidade, const std::vector<std::string>& chaves,
                                  const Registro0000& registro) {
    std::string s = "aviso: " + std::to_string(quantidade) + " NF-e com emissão fora do período da EFD (" +
                    registro.dt_ini.iso() + " a " + registro.dt_fin.iso() + "): ";
    for (std::size_t i = 0; i < chaves.size(); ++i) {
        if (i > 0) s += ", ";
        s += chaves[i];
    }
    if (quantidade > chaves.size()) s += " e mais " + std::to_string(quantidade - chaves.size());
    return s + "; confira se a EFD é da competência das notas\n";
}

}  // namespace

namespace detalhe {

// The period limits become text once here, so each note costs only string comparisons.
AvisosDeCoerencia::AvisosDeCoerencia(const Registro0000& registro)
    : registro_(registro), empresa_(registro), inicio_(registro.dt_ini.iso()), fim_(registro.dt_fin.iso()) {}

void AvisosDeCoerencia::nota(const Chave& chave, const DocumentoCompacto& emitente, const DocumentoCompacto& destinatario,
                             std::string_view data) {
    // One match is enough for the whole folder: once true it stays true, and the remaining notes
    // skip the lookup.
    da_empresa_ = da_empresa_ || empresa_.e(emitente) || empresa_.e(destinatario);
    // Data escrita de outro jeito não se compara: fica de fora da conta.
    if (!data_iso(data) || (data >= inicio_ && data <= fim_)) return;
    // Both limits belong to the period: with 2024-03-01 to 2024-03-31, a note of 2024-03-31 is
    // inside and one of 2024-04-01 is counted here.
    ++fora_;
    if (chaves_fora_.size() < chaves_fora_do_periodo_mostradas) chaves_fora_.emplace_back(chave.como_str());
}

std::vector<std::string> AvisosDeCoerencia::avisos(bool com_notas) const {
    std::vector<std::string> avisos;
    // An empty folder or a company that could not be identified would never match any note, so
    // neither raises this warning.
    if (com_notas && empresa_.identificada() && !da_empresa_) avisos.push_back(aviso_outra_empresa(registro_));
    if (fora_ > 0) avisos.push_back(aviso_fora_do_periodo(fora_, chaves_fora_, registro_));
    return avisos;
}

// A note with a protocol that is not authorized counts on neither side. Without a protocol,
// `autorizada` is not looked at.
void AvisosDeSituacao::nota(const Chave& chave, bool com_protocolo, bool autorizada) {
    if (com_protocolo) {
        com_autorizacao_ = com_autorizacao_ || autorizada;
        return;
    }
    ++sem_protocolo_;
    if (chaves_.size() < chaves_fora_do_periodo_mostradas) chaves_.emplace_back(chave.como_str());
}

std::vector<std::string> AvisosDeSituacao::avisos(const EscrituracaoEfd& efd) const {
    std::vector<std::string> avisos;
    // Needs both kinds in the same folder: if no note is authorized by protocol, nothing is said
    // about the missing ones.
    if (com_autorizacao_ && sem_protocolo_ > 0) {
        std::string s = "aviso: " + std::to_string(sem_protocolo_) +
                        " NF-e sem protocolo de autorização numa pasta com NF-e autorizadas: ";
        for (std::size_t i = 0; i < chaves_.size(); ++i) {
            if (i > 0) s += ", ";
            s += chaves_[i];
        }
        if (sem_protocolo_ > chaves_.size()) s += " e mais " + std::to_string(sem_protocolo_ - chaves_.size());
        avisos.push_back(s + "; são pedidos assinados, não documentos autorizados (nfeProc), e foram conciliadas "
                             "como se autorizadas\n");
    }
    if (const auto& desconhecido = efd.cod_sit_desconhecido()) {
        std::string s = "aviso: EFD, linha " + std::to_string(desconhecido->linha) + ": COD_SIT " +
                        exibir(cortado(desconhecido->texto)) + " fora da tabela 4.1.2 (00 a 08)";
        // The quantity includes the C100 already cited, hence the minus one: 3 in total reads "e
        // mais 2".
        if (desconhecido->quantidade > 1) {
            s += ", e mais " + std::to_string(desconhecido->quantidade - 1) + " C100 com COD_SIT desconhecido";
        }
        avisos.push_back(s + "; nenhuma regra de situação foi aplicada a esses documentos\n");
    }
    return avisos;
}

}  // namespace detalhe

void escrever_avisos(const std::vector<std::string>& avisos) {
    for (const std::string& aviso : avisos) escrever_erros(aviso);
}

void ComparacoesIlegiveis::anotar(const ComparacaoIlegivel& c) {
    if (c.linha_efd > 0) {
        ++quantidade_efd_;
        // The list stays sorted by line, and a second value from the same line goes after the one
        // already there.
        const auto depois = std::upper_bound(efd_.begin(), efd_.end(), c.linha_efd,
                                             [](std::uint32_t linha, const DaEfd& d) { return linha < d.linha; });
        // With the list full, a value that would land at the end is only counted, before any text
        // is built for it.
        if (depois == efd_.end() && efd_.size() >= comparacoes_ilegiveis_mostradas) return;
        std::string campo(c.campo);
        if (campo == "VL_DOC" || campo == "DT_DOC" || campo == "DT_E_S" || campo == "VL_ICMS" ||
            campo == "VL_ICMS_ST" || campo == "VL_IPI") {
            campo += " do C100";
        }
        if (campo == "ALIQ_ICMS" || campo == "VL_OPR" || campo == "VL_BC_ICMS") campo += " do C190";
        efd_.insert(depois, DaEfd{c.linha_efd, "linha " + std::to_string(c.linha_efd) + " " + campo + " " +
                                                   forma_citada(cortado(c.texto)) + " (" + std::string(c.regra) + ")"});
        if (efd_.size() > comparacoes_ilegiveis_mostradas) efd_.pop_back();
        return;
    }
    auto da_regra = std::find_if(regras_.begin(), regras_.end(), [&](const DaRegra& r) { return r.regra == c.regra; });
    // Rules stay in order of first appearance, which is the order of their warnings. The iterator
    // is taken again from `insert` because growing the vector may invalidate the old one.
    if (da_regra == regras_.end()) da_regra = regras_.insert(regras_.end(), DaRegra{std::string(c.regra), 0, {}});
    ++da_regra->quantidade;
    if (da_regra->mostradas.size() < comparacoes_ilegiveis_mostradas) {
        da_regra->mostradas.push_back("NF-e " + std::string(c.chave.como_str()) + " " + std::string(c.campo) + " " +
                                      forma_citada(cortado(c.texto)));
    }
}

std::vector<std::string> ComparacoesIlegiveis::avisos() const {
    std::vector<std::string> avisos;
    // Closes every warning of this method, newline included, so the texts below must not add their
    // own.
    const auto mais = [](std::string& s, std::size_t quantidade, std::size_t mostradas) {
        if (quantidade > mostradas) s += "; e mais " + std::to_string(quantidade - mostradas);
        s += "\n";
    };
    if (quantidade_efd_ > 0) {
        std::string s = "aviso: " + std::to_string(quantidade_efd_) +
                        (quantidade_efd_ == 1 ? " valor ilegível da EFD não comparado: "
                                              : " valores ilegíveis da EFD não comparados: ");
        for (std::size_t i = 0; i < efd_.size(); ++i) {
            if (i > 0) s += "; ";
            s += efd_[i].texto;
        }
        mais(s, quantidade_efd_, efd_.size());
        avisos.push_back(std::move(s));
    }
    for (const DaRegra& r : regras_) {
        std::string s = "aviso: " + r.regra + " não comparou " + std::to_string(r.quantidade) +
                        " NF-e por valor ilegível: ";
        for (std::size_t i = 0; i < r.mostradas.size(); ++i) {
            if (i > 0) s += "; ";
            s += r.mostradas[i];
        }
        mais(s, r.quantidade, r.mostradas.size());
        avisos.push_back(std::move(s));
    }
    return avisos;
}

// The counts are not cleared, so a second call writes the same warnings again.
void ComparacoesIlegiveis::avisar() const {
    for (const std::string& aviso : avisos()) escrever_erros(aviso);
}

std::string aviso_outro_livro(std::string_view caminho, OutroLivroSped livro) {
    return "aviso: " + exibir(caminho) + " parece ser a " + std::string(nome_do_livro(livro)) +
           ", e não a EFD ICMS/IPI: --efd recebe a EFD ICMS/IPI da competência\n";
}

void avisar_outro_livro(std::string_view caminho, OutroLivroSped livro) {
    escrever_erros(aviso_outro_livro(caminho, livro));
}

}  // namespace conferix
