#include "cli/comando.hpp"

#include <array>
#include <cstdio>
#include <new>

#include "cli/auditar_xml.hpp"
#include "cli/auditoria.hpp"
#include "cli/conciliacao.hpp"
#include "cli/console.hpp"
#include "cli/demo.hpp"
#include "cli/entrada.hpp"
#include "cli/exame.hpp"
#include "core/texto.hpp"
#include "core/versao.hpp"

namespace conferix {
namespace {

constexpr std::string_view uso =
    "conferix — motor de auditoria de documentos fiscais\n"
    "\n"
    "USO:\n"
    "    conferix inspecionar <arquivo.xml> [<arquivo.xml> ...]\n"
    "    conferix auditar-xml <arquivo.xml> [<arquivo.xml> ...]\n"
    "    conferix inspecionar-efd <arquivo.txt> [<arquivo.txt> ...]\n"
    "    conferix conciliar --xmls <pasta> --efd <arquivo.txt>\n"
    "    conferix auditar --xmls <pasta> [--efd <arquivo.txt>] --saida <relatorio.xlsx>\n"
    "    conferix demo [--saida <pasta>]\n"
    "    conferix --help\n"
    "\n"
    "SUBCOMANDOS:\n"
    "    inspecionar       Lê um XML de NF-e e mostra os campos extraídos pelo parser.\n"
    "    auditar-xml       Roda o Bloco A (auditoria do XML isolado) e lista os achados.\n"
    "    inspecionar-efd   Lê um arquivo da EFD ICMS/IPI e mostra 0000, C100 e C190.\n"
    "    conciliar         Roda o Bloco B: concilia as NF-e de uma pasta com a EFD.\n"
    "    auditar           Roda A + B e grava o relatório .xlsx de entrega.\n"
    "    demo              Gera uma competência sintética (13 NF-e + EFD) em que cada\n"
    "                      regra dispara uma vez, roda o motor e confere o gabarito.";

using Argumentos = std::span<const std::string>;

// Erro de linha de comando: a mensagem, uma linha em branco e o texto de uso.
StatusSaida erro_de_uso(std::string mensagem) {
    mensagem += "\n\n";
    mensagem += uso;
    imprimir_erro(Erro(std::move(mensagem)));
    return StatusSaida::Erro;
}

StatusSaida faltou(std::string_view nome, std::string_view valor) {
    return erro_de_uso("faltou " + std::string(nome) + " " + std::string(valor));
}

// A opção que é o último argumento ficou sem o valor: "--efd" sozinho no fim não pode rodar
// como se a EFD não tivesse sido pedida.
bool sem_valor(Argumentos argumentos, std::string_view nome) {
    for (std::size_t i = 0; i < argumentos.size(); ++i) {
        if (argumentos[i] == nome) return i + 1 == argumentos.size();
    }
    return false;
}

// Opção obrigatória; ausente ou sem valor, imprime "faltou <opção> <valor>" com o uso.
std::optional<std::string_view> exigir_opcao(Argumentos argumentos, std::string_view nome,
                                             std::string_view valor) {
    auto encontrado = valor_opcao(argumentos, nome);
    if (!encontrado) faltou(nome, valor);
    return encontrado;
}

// Pipelines de pasta (conciliar, auditar, demo): um erro que os para dá 2.
StatusSaida status_do_pipeline(const Resultado<StatusSaida>& status) {
    if (!status) {
        imprimir_erro(status.error());
        return StatusSaida::Erro;
    }
    return *status;
}

StatusSaida ajuda(Argumentos) {
    escrever_saida(std::string(uso) + "\n");
    return StatusSaida::Sucesso;
}

StatusSaida versao_cmd(Argumentos) {
    escrever_saida(std::string(nome_e_versao) + "\n");
    return StatusSaida::Sucesso;
}

// Subcomandos por arquivo: todo argumento é um caminho, mesmo começando por "--". Um erro
// que para o laço dá 1, como um arquivo reprovado.
StatusSaida por_arquivo(Argumentos arquivos, Resultado<bool> (*pipeline)(Argumentos)) {
    if (arquivos.empty()) return erro_de_uso("informe ao menos um arquivo");
    const auto passou = pipeline(arquivos);
    if (!passou) {
        imprimir_erro(passou.error());
        return StatusSaida::Reprovado;
    }
    return *passou ? StatusSaida::Sucesso : StatusSaida::Reprovado;
}

StatusSaida inspecionar_cmd(Argumentos arquivos) { return por_arquivo(arquivos, inspecionar); }

StatusSaida auditar_xml_cmd(Argumentos arquivos) { return por_arquivo(arquivos, auditar_xml); }

StatusSaida inspecionar_efd_cmd(Argumentos arquivos) { return por_arquivo(arquivos, inspecionar_efd); }

StatusSaida conciliar_cmd(Argumentos argumentos) {
    const auto xmls = exigir_opcao(argumentos, "--xmls", "<pasta>");
    if (!xmls) return StatusSaida::Erro;
    const auto efd = exigir_opcao(argumentos, "--efd", "<arquivo.txt>");
    if (!efd) return StatusSaida::Erro;
    return status_do_pipeline(conciliar(*xmls, *efd));
}

StatusSaida auditar_cmd(Argumentos argumentos) {
    const auto xmls = exigir_opcao(argumentos, "--xmls", "<pasta>");
    if (!xmls) return StatusSaida::Erro;
    const auto saida = exigir_opcao(argumentos, "--saida", "<relatorio.xlsx>");
    if (!saida) return StatusSaida::Erro;
    if (sem_valor(argumentos, "--efd")) return faltou("--efd", "<arquivo.txt>");
    const auto efd = valor_opcao(argumentos, "--efd");
    return status_do_pipeline(auditar(*xmls, efd, *saida));
}

StatusSaida demo_cmd(Argumentos argumentos) {
    if (sem_valor(argumentos, "--saida")) return faltou("--saida", "<pasta>");
    const std::string_view pasta = valor_opcao(argumentos, "--saida").value_or("conferix-demo");
    return status_do_pipeline(demo(pasta));
}

struct Subcomando {
    std::string_view nome;
    StatusSaida (*funcao)(Argumentos argumentos);  // recebe os argumentos depois do nome
};

constexpr std::array<Subcomando, 11> subcomandos{{
    {"-h", ajuda},
    {"help", ajuda},
    {"--help", ajuda},
    {"-V", versao_cmd},
    {"--version", versao_cmd},
    {"inspecionar", inspecionar_cmd},
    {"auditar-xml", auditar_xml_cmd},
    {"inspecionar-efd", inspecionar_efd_cmd},
    {"conciliar", conciliar_cmd},
    {"auditar", auditar_cmd},
    {"demo", demo_cmd},
}};

StatusSaida despachar(Argumentos argumentos) {
    if (argumentos.empty()) return ajuda(argumentos);
    const std::string& nome = argumentos.front();
    for (const Subcomando& s : subcomandos) {
        if (s.nome == nome) return s.funcao(argumentos.subspan(1));
    }
    return erro_de_uso("subcomando desconhecido " + forma_citada(nome));
}

}  // namespace

std::string_view texto_uso() { return uso; }

std::optional<std::string_view> valor_opcao(std::span<const std::string> argumentos,
                                            std::string_view nome) {
    for (std::size_t i = 0; i < argumentos.size(); ++i) {
        if (argumentos[i] != nome) continue;
        if (i + 1 < argumentos.size()) return argumentos[i + 1];
        return std::nullopt;
    }
    return std::nullopt;
}

void imprimir_erro(const Erro& erro) { escrever_erros("erro: " + erro.texto() + "\n"); }

StatusSaida executar(std::span<const std::string> argumentos) {
    try {
        const StatusSaida status = despachar(argumentos);
        concluir_saida();
        return status;
    } catch (const FalhaConsole& falha) {
        // Na saída de erros não há mais a quem dizer; o status é o único aviso.
        if (!falha.na_saida_de_erros) {
            const Erro erro = Erro::de(ErroSistema{falha.codigo}).envolver("gravando a saída padrão");
            avisar_falha_console("erro: " + erro.texto() + "\n");
        }
        return StatusSaida::Erro;
    } catch (const std::bad_alloc&) {
        // Sem montar texto: a memória acabou. O que já estava na saída padrão sai antes.
        std::fflush(stdout);
        avisar_falha_console("erro: memória insuficiente\n");
        return StatusSaida::Erro;
    }
}

}  // namespace conferix
