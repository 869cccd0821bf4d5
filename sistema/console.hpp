#pragma once
// Toda saída do programa passa por aqui. Num console interativo do Windows o texto vai como
// UTF-16 pela interface de caracteres largos (acentos certos em qualquer página de código);
// em arquivo ou pipe os bytes UTF-8 saem como estão. Só uma thread escreve no console; cada
// escrita segura a trava do console, que o SilencioNaSaidaDeErros também segura.
//
// Uma escrita que falha (disco cheio, pipe fechado, fluxo fechado) para a execução: o
// resultado que o usuário pediu não chegou a ele, e seguir só daria um sucesso falso. A
// falha sobe como a exceção FalhaConsole até o topo do programa, que avisa na saída de
// erros (se ela ainda funciona) e sai com erro. Um SIGPIPE com a ação padrão (`| head`)
// encerra o processo em silêncio antes disso, como nas ferramentas de costume.

#include <string_view>
#include <system_error>

namespace conferix {

struct FalhaConsole {
    std::error_code codigo;
    bool na_saida_de_erros = false;  // senão, na saída padrão
};

// Chamada uma vez, no início do main: um fluxo padrão fechado (0, 1 ou 2) passa a ocupar o
// seu número com um arquivo aberto de forma que escrever nele falhe (EBADF). Sem isso, o
// primeiro arquivo que o programa abrisse ficaria com o número, e a saída iria para ele.
void preparar_console();

// Resultados e listagens. FalhaConsole na falha.
void escrever_saida(std::string_view texto);

// Erros e avisos. A saída padrão é esvaziada antes, para as duas saírem na ordem do programa.
// FalhaConsole na falha de uma ou da outra.
void escrever_erros(std::string_view texto);

// Quem mais recebe cada aviso que sai pela saída de erros: a linha sem o "aviso: " do começo
// e sem o fim de linha. A planilha lista os avisos da execução; o console não muda. Um só
// receptor por vez; nullptr desliga. Só a thread que escreve no console o chama.
using ReceptorAvisos = void (*)(void* contexto, std::string_view aviso);
void receber_avisos(ReceptorAvisos receptor, void* contexto);

// Esvazia a saída padrão no fim da execução: o que ficou no buffer também tem de chegar.
// FalhaConsole na falha.
void concluir_saida();

// O aviso da falha do console, direto na saída de erros, sem passar pela saída padrão (que
// pode ser a que falhou) e sem exceção: se a saída de erros também falhou, não há a quem
// dizer.
void avisar_falha_console(std::string_view texto) noexcept;

// A saída de erros é um terminal (no Windows, um console) e não um arquivo ou pipe.
bool erros_no_terminal();

// Linha provisória no fim da saída de erros, para mostrar um andamento: cada chamada volta ao
// começo da linha e a reescreve, sem "\n"; a linha vazia a apaga. Só num terminal: em arquivo
// ou pipe não sai byte nenhum. escrever_saida e escrever_erros a apagam antes de escrever, e
// ela só volta na próxima chamada daqui.
void mostrar_linha_provisoria(std::string_view linha);

// Enquanto vive, o que for escrito no descritor da saída de erros some: o gravador da planilha
// escreve ali as próprias linhas de erro ("[ERROR][…]", "System error = …"), e o código de
// erro dele já vira a mensagem do programa. Segura a trava do console: uma escrita do próprio
// programa, vinda de outra thread, espera o fim do silêncio em vez de sumir (na mesma thread,
// não escreva no console enquanto ele vive). Se o descritor não puder ser desviado, nada some.
// No Windows não faz nada: o gravador de lá é compilado sem essas linhas.
class SilencioNaSaidaDeErros {
public:
    SilencioNaSaidaDeErros();
    ~SilencioNaSaidaDeErros();
    SilencioNaSaidaDeErros(const SilencioNaSaidaDeErros&) = delete;
    SilencioNaSaidaDeErros& operator=(const SilencioNaSaidaDeErros&) = delete;

private:
    int guardada_ = -1;  // a saída de erros de antes, enquanto ela aponta para /dev/null
};

// O programa foi aberto pelo Explorador do Windows (dois cliques, ou arquivos arrastados para
// o ícone): o console é só dele (some quando ele acaba) e a entrada é esse console, onde
// alguém pode apertar Enter. Num terminal, num pipe ou no POSIX, falso.
bool console_proprio();

// Espera uma linha da entrada padrão (o Enter); volta também no fim da entrada.
void esperar_enter();

// Abre o arquivo no programa associado à extensão dele (a planilha no Excel). Só no Windows;
// uma falha não é erro: o caminho já foi mostrado.
void abrir_no_programa_associado(std::string_view caminho);

}  // namespace conferix
