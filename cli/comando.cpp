#include "cli/comando.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cstdio>
#include <new>
#include <vector>

#include "cli/auditar_xml.hpp"
#include "cli/arrastados.hpp"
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
    "                      regra dispara uma vez, roda o motor e confere o gabarito.\n"
    "\n"
    "    conferix <subcomando> --help   mostra a ajuda do subcomando\n"
    "    conferix --version             mostra a versão\n"
    "    conferix <pasta> <efd.txt>     o mesmo que auditar, com o relatório ao lado da EFD\n"
    "                                   (o que o Windows faz ao arrastar os dois para o ícone)\n"
    "\n"
    "AMBIENTE:\n"
    "    CONFERIX_THREADS  quantas threads leem a pasta (1 a 256; padrão: uma por núcleo)\n"
    "\n"
    "STATUS DE SAÍDA:\n"
    "    0  sem achados de erro (ou ajuda mostrada)\n"
    "    1  achados de erro, arquivo reprovado ou divergência do gabarito do demo\n"
    "    2  linha de comando errada, ou a execução parou num erro";

using Argumentos = std::span<const std::string>;

// Aberto com dois cliques no Explorador: não há linha de comando para ler o texto de uso, e
// quem clicou quer saber o que fazer.
constexpr std::string_view explicacao_sem_terminal =
    "conferix — confere as NF-e de um mês com a EFD ICMS/IPI e grava uma\n"
    "planilha com os achados.\n"
    "\n"
    "Este programa não abre janela própria: ele trabalha com o que você\n"
    "arrasta para o ícone dele.\n"
    "\n"
    "Para conferir um mês:\n"
    "  1. No Explorador de Arquivos, selecione juntos a pasta (ou o .zip) com\n"
    "     os XML das NF-e e o arquivo .txt da EFD ICMS/IPI do mês.\n"
    "  2. Arraste a seleção para o ícone do conferix.exe.\n"
    "  3. A planilha \"conferência AAAA-MM.xlsx\" é gravada ao lado da EFD e\n"
    "     aberta no Excel.\n"
    "\n"
    "Se a EFD estiver dentro da pasta das NF-e, basta arrastar a pasta.\n"
    "Num terminal (cmd ou PowerShell), \"conferix --help\" mostra todos os\n"
    "comandos.\n";

constexpr std::string_view pressione_enter = "\nPressione Enter para fechar";

StatusSaida sem_argumentos() {
    if (console_proprio()) {
        escrever_saida(explicacao_sem_terminal);
        return StatusSaida::Sucesso;
    }
    escrever_saida(std::string(uso) + "\n");
    return StatusSaida::Sucesso;
}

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

// Distância de edição com troca de vizinhos ("--edf" fica a uma troca de "--efd").
std::size_t distancia(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t troca = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + troca});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// A opção conhecida mais perto do que foi digitado, quando está a até duas edições (um
// argumento longo demais nem é comparado).
std::optional<std::string_view> mais_parecida(std::string_view digitada,
                                              std::initializer_list<std::string_view> conhecidas) {
    if (digitada.size() > 32) return std::nullopt;
    std::optional<std::string_view> melhor;
    std::size_t menor = 3;
    for (std::string_view c : conhecidas) {
        const std::size_t d = distancia(digitada, c);
        if (d < menor) {
            menor = d;
            melhor = c;
        }
    }
    return melhor;
}

bool e_ajuda(std::string_view argumento) { return argumento == "--help" || argumento == "-h"; }

// No cmd, "C:\Notas de março\" termina com \" , que o Windows lê como aspas dentro do valor:
// o argumento engole o resto da linha. Um argumento com aspas seguidas de " -" é isso.
std::optional<StatusSaida> aspas_engoliram(Argumentos argumentos) {
    for (const std::string& a : argumentos) {
        if (a.find("\" -") == std::string::npos) continue;
        return erro_de_uso("o argumento " + forma_citada(cortado(a)) +
                           " juntou aspas e outras opções: no cmd, uma \\ antes das aspas de fechamento "
                           "(\"C:\\pasta\\\") faz o resto da linha entrar no caminho; não termine o caminho "
                           "com \\ antes das aspas");
    }
    return std::nullopt;
}

// Opções que não existem ("--edf") param a execução em vez de sumirem: a EFD digitada errado
// rodaria só o Bloco A. Os valores das opções conhecidas são pulados, seja o que forem.
std::optional<StatusSaida> opcao_desconhecida(Argumentos argumentos,
                                              std::initializer_list<std::string_view> conhecidas) {
    for (std::size_t i = 0; i < argumentos.size(); ++i) {
        const std::string& a = argumentos[i];
        if (std::ranges::find(conhecidas, a) != conhecidas.end()) {
            ++i;
            continue;
        }
        if (a.size() < 2 || a[0] != '-') continue;
        std::string mensagem = "opção desconhecida " + exibir(cortado(a));
        const std::size_t igual = a.find('=');
        const std::string_view nome = std::string_view(a).substr(0, igual);
        if (igual != std::string::npos && std::ranges::find(conhecidas, nome) != conhecidas.end()) {
            // "--xmls=p": o valor vai separado por espaço.
            mensagem += "; quis dizer " + std::string(nome) + " " + exibir(cortado(a.substr(igual + 1))) + "?";
        } else if (const auto perto = mais_parecida(a, conhecidas)) {
            mensagem += "; quis dizer " + std::string(*perto) + "?";
        }
        return erro_de_uso(std::move(mensagem));
    }
    return std::nullopt;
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
    if (auto s = aspas_engoliram(argumentos)) return *s;
    if (auto s = opcao_desconhecida(argumentos, {"--xmls", "--efd"})) return *s;
    const auto xmls = exigir_opcao(argumentos, "--xmls", "<pasta>");
    if (!xmls) return StatusSaida::Erro;
    const auto efd = exigir_opcao(argumentos, "--efd", "<arquivo.txt>");
    if (!efd) return StatusSaida::Erro;
    return status_do_pipeline(conciliar(*xmls, *efd));
}

StatusSaida auditar_cmd(Argumentos argumentos) {
    if (auto s = aspas_engoliram(argumentos)) return *s;
    if (auto s = opcao_desconhecida(argumentos, {"--xmls", "--efd", "--saida"})) return *s;
    const auto xmls = exigir_opcao(argumentos, "--xmls", "<pasta>");
    if (!xmls) return StatusSaida::Erro;
    const auto saida = exigir_opcao(argumentos, "--saida", "<relatorio.xlsx>");
    if (!saida) return StatusSaida::Erro;
    if (sem_valor(argumentos, "--efd")) return faltou("--efd", "<arquivo.txt>");
    const auto efd = valor_opcao(argumentos, "--efd");
    return status_do_pipeline(auditar(*xmls, efd, *saida));
}

StatusSaida demo_cmd(Argumentos argumentos) {
    if (auto s = aspas_engoliram(argumentos)) return *s;
    if (auto s = opcao_desconhecida(argumentos, {"--saida"})) return *s;
    if (sem_valor(argumentos, "--saida")) return faltou("--saida", "<pasta>");
    const std::string_view pasta = valor_opcao(argumentos, "--saida").value_or("conferix-demo");
    return status_do_pipeline(demo(pasta));
}

struct Subcomando {
    std::string_view nome;
    StatusSaida (*funcao)(Argumentos argumentos);  // recebe os argumentos depois do nome
    std::string_view ajuda;                        // vazio: sem ajuda própria
};

constexpr std::array<Subcomando, 11> subcomandos{{
    {"-h", ajuda, ""},
    {"help", ajuda, ""},
    {"--help", ajuda, ""},
    {"-V", versao_cmd, ""},
    {"--version", versao_cmd, ""},
    {"inspecionar", inspecionar_cmd,
     "conferix inspecionar — mostra os campos que o leitor extrai de cada XML de NF-e\n"
     "\n"
     "USO:\n"
     "    conferix inspecionar <arquivo.xml> [<arquivo.xml> ...]\n"
     "\n"
     "Status 1 quando um arquivo não se lê como NF-e ou traz valor ilegível."},
    {"auditar-xml", auditar_xml_cmd,
     "conferix auditar-xml — roda o Bloco A (cada XML isolado) e lista os achados\n"
     "\n"
     "USO:\n"
     "    conferix auditar-xml <arquivo.xml> [<arquivo.xml> ...]\n"
     "\n"
     "Status 1 quando há achado de erro ou um arquivo não se lê."},
    {"inspecionar-efd", inspecionar_efd_cmd,
     "conferix inspecionar-efd — mostra os registros 0000, C100 e C190 de uma EFD ICMS/IPI\n"
     "\n"
     "USO:\n"
     "    conferix inspecionar-efd <arquivo.txt> [<arquivo.txt> ...]\n"
     "\n"
     "Status 1 quando um arquivo não se lê como EFD."},
    {"conciliar", conciliar_cmd,
     "conferix conciliar — roda o Bloco B: concilia as NF-e de uma pasta com a EFD\n"
     "\n"
     "USO:\n"
     "    conferix conciliar --xmls <pasta> --efd <arquivo.txt>\n"
     "\n"
     "OPÇÕES:\n"
     "    --xmls <pasta>        pasta (ou .zip) com os XML das NF-e\n"
     "    --efd <arquivo.txt>   EFD ICMS/IPI da competência\n"
     "\n"
     "Status 1 quando há achado de erro; 2 quando a execução para num erro."},
    {"auditar", auditar_cmd,
     "conferix auditar — roda os Blocos A e B e grava o relatório .xlsx de entrega\n"
     "\n"
     "USO:\n"
     "    conferix auditar --xmls <pasta> [--efd <arquivo.txt>] --saida <relatorio.xlsx>\n"
     "\n"
     "OPÇÕES:\n"
     "    --xmls <pasta>             pasta (ou .zip) com os XML das NF-e\n"
     "    --efd <arquivo.txt>        EFD ICMS/IPI da competência; sem ela, só o Bloco A\n"
     "    --saida <relatorio.xlsx>   a planilha; sem extensão, ganha .xlsx\n"
     "\n"
     "Status 1 quando há achado de erro; 2 quando a execução para num erro."},
    {"demo", demo_cmd,
     "conferix demo — gera uma competência sintética e confere o motor contra o gabarito\n"
     "\n"
     "USO:\n"
     "    conferix demo [--saida <pasta>]\n"
     "\n"
     "OPÇÕES:\n"
     "    --saida <pasta>   onde gravar as NF-e, a EFD, o LEIA-ME e a planilha\n"
     "                      (padrão: conferix-demo)\n"
     "\n"
     "Status 1 quando o resultado diverge do gabarito."},
}};

StatusSaida despachar(Argumentos argumentos) {
    if (argumentos.empty()) return sem_argumentos();
    const std::string& nome = argumentos.front();
    for (const Subcomando& s : subcomandos) {
        if (s.nome != nome) continue;
        const Argumentos resto = argumentos.subspan(1);
        // A ajuda do subcomando nunca roda nada: nem o demo, nem a leitura de um "--help".
        if (!s.ajuda.empty() && std::ranges::any_of(resto, e_ajuda)) {
            escrever_saida(std::string(s.ajuda) + "\n");
            return StatusSaida::Sucesso;
        }
        return s.funcao(resto);
    }
    if (auto s = aspas_engoliram(argumentos)) return *s;
    if (const auto arrastados = classificar_arrastados(argumentos)) return rodar_arrastados(*arrastados);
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
        // Aberto pelo Explorador, o console fecha com o programa: sem a espera, o resultado
        // (ou o erro) some antes de ser lido. Numa execução sem console, não há o que esperar.
        if (console_proprio()) {
            escrever_saida(pressione_enter);
            concluir_saida();
            esperar_enter();
        }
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
