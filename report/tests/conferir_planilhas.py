"""Lê com o openpyxl as planilhas gravadas por conferix_report_planilhas e confere abas,
células (valor, texto ou número, formato), larguras, linhas congeladas, filtros, cores da
severidade, configuração de impressão e propriedades do documento.

Uso: python3 conferir_planilhas.py <pasta> "conferix <versão>"
Sai com 77 (teste pulado) quando o openpyxl não está instalado neste Python.
"""

import datetime
import math
import os
import sys

try:
    import openpyxl
except ImportError:
    print("openpyxl ausente em " + sys.executable + ": conferência pulada")
    sys.exit(77)

MOEDA = '"R$" #,##0.00'
AZUL = "FF1F3864"
BRANCO = "FFFFFFFF"

# Aparência de cada formato compartilhado; None é a célula sem formato.
FORMATOS = {
    None: dict(negrito=False, tamanho=11, cor=None, fundo=None, alinhamento=None, numero="General"),
    "titulo": dict(negrito=True, tamanho=13, cor=None, fundo=None, alinhamento=None, numero="General"),
    "cabecalho": dict(negrito=True, tamanho=11, cor=BRANCO, fundo=AZUL, alinhamento=None, numero="General"),
    # Nomes de coluna que quebram em mais de uma linha (a altura da linha é conferida à parte).
    "cabecalho_quebra": dict(negrito=True, tamanho=11, cor=BRANCO, fundo=AZUL, alinhamento=None, numero="General"),
    "negrito": dict(negrito=True, tamanho=11, cor=None, fundo=None, alinhamento=None, numero="General"),
    "moeda": dict(negrito=False, tamanho=11, cor=None, fundo=None, alinhamento=None, numero=MOEDA),
    "cabecalho_moeda": dict(negrito=True, tamanho=11, cor=BRANCO, fundo=AZUL, alinhamento="right", numero=MOEDA),
    "data": dict(negrito=False, tamanho=11, cor=None, fundo=None, alinhamento=None, numero="dd/mm/yyyy"),
    # Texto longo que quebra linha na célula (conferido à parte: quebra e alinhamento no alto).
    "quebra": dict(negrito=False, tamanho=11, cor=None, fundo=None, alinhamento=None, numero="General"),
}

K1 = "35260900000000000000550010000000011123456788"
K2 = "35260900000000000000550010000000021123456785"
K3 = "35260900000000000000550010000000031123456782"
K4 = "41260912345678000199550010000001231000000019"

NOTA_VALOR = ('"Valor em risco" é o montante da operação envolvida na divergência, '
              'não a penalidade.')
NOTA_RTC = ("Referência RTC: a penalidade por descumprimento da obrigação acessória chega a "
            "6% (CBS) e 12% (IBS) da operação. O cálculo oficial é da autoridade fiscal.")

TITULO_DOCUMENTO = "conferix — auditoria de NF-e × EFD"
VERMELHO_CLARO = "FFFFC7CE"
AMARELO_CLARO = "FFFFEB9C"

falhas = []


class Celulas(dict):
    """Células esperadas de uma aba (endereço -> (tipo, valor, formato)) e o que vale para a
    aba inteira: o filtro, o intervalo das cores da severidade e as linhas repetidas na
    impressão (as congeladas)."""

    def __init__(self, linhas_repetidas, filtro=None, cores=None, area=None, cabecalho=None, altura=0):
        super().__init__()
        self.linhas_repetidas = linhas_repetidas
        self.filtro = filtro
        self.cores = cores
        self.area = area            # a área de impressão ("$A$1:$E$9"); "$A$2" é a aba fora do papel
        self.cabecalho = cabecalho  # (esquerda, direita) do cabeçalho das páginas
        self.altura = altura        # páginas de altura ao imprimir; 0: quantas forem
        self.alturas = {}           # linha -> altura em pontos, das linhas conferidas


def falha(onde, texto):
    falhas.append(onde + ": " + texto)


def texto(valor, formato=None):
    return ("s", valor, formato)


def numero(valor, formato=None):
    return ("n", valor, formato)


def data(ano, mes, dia):
    return ("d", datetime.datetime(ano, mes, dia), "data")


def conferir_formato(onde, celula, nome):
    esperado = FORMATOS[nome]
    fonte = celula.font
    visto = dict(
        negrito=bool(fonte.b),
        tamanho=fonte.sz,
        # Cor de tema (a do estilo padrão) conta como "sem cor".
        cor=fonte.color.rgb if fonte.color is not None and fonte.color.type == "rgb" else None,
        fundo=celula.fill.fgColor.rgb if celula.fill.fill_type == "solid" else None,
        alinhamento=celula.alignment.horizontal,
        numero=celula.number_format,
    )
    if celula.fill.fill_type not in (None, "solid"):
        falha(onde, "preenchimento inesperado " + repr(celula.fill.fill_type))
    for chave, valor in esperado.items():
        if visto[chave] != valor:
            falha(onde, "formato %s: %s esperado %r, lido %r" % (nome, chave, valor, visto[chave]))


def conferir_aba(arquivo, aba, celulas, larguras, congelada):
    onde_aba = arquivo + "/" + aba.title
    for endereco, (tipo, valor, formato) in celulas.items():
        onde = onde_aba + "!" + endereco
        celula = aba[endereco]
        if celula.data_type != tipo:
            falha(onde, "tipo %r esperado, lido %r (%r)" % (tipo, celula.data_type, celula.value))
        if tipo == "n" and isinstance(valor, float) and abs(valor) > 1e15:
            if not math.isclose(celula.value, valor, rel_tol=1e-12):
                falha(onde, "valor %r esperado, lido %r" % (valor, celula.value))
        elif celula.value != valor:
            falha(onde, "valor %r esperado, lido %r" % (valor, celula.value))
        conferir_formato(onde, celula, formato)
    # Nenhuma célula além das previstas: vazio é vazio, não zero nem texto vazio.
    for linha in aba.iter_rows():
        for celula in linha:
            if celula.value is not None and celula.coordinate not in celulas:
                falha(onde_aba + "!" + celula.coordinate, "célula inesperada %r" % (celula.value,))
    for i, largura in enumerate(larguras):
        letra = LETRAS[i]
        lida = aba.column_dimensions[letra].width
        if lida is None or abs(lida - largura) > 1:
            falha(onde_aba, "largura da coluna %s: %r esperada, lida %r" % (letra, largura, lida))
    for linha, pontos in celulas.alturas.items():
        lida = aba.row_dimensions[linha].height
        if lida != pontos:
            falha(onde_aba, "altura da linha %d: %r esperada, lida %r" % (linha, pontos, lida))
        if linha == 3 and not all(c.alignment.wrap_text for c in aba[3] if c.value is not None):
            falha(onde_aba, "nomes das colunas sem quebra de texto")
    if aba.freeze_panes != congelada:
        falha(onde_aba, "painel congelado %r esperado, lido %r" % (congelada, aba.freeze_panes))
    if aba.auto_filter.ref != celulas.filtro:
        falha(onde_aba, "filtro %r esperado, lido %r" % (celulas.filtro, aba.auto_filter.ref))
    conferir_cores(onde_aba, aba, celulas.cores)
    conferir_impressao(onde_aba, aba, celulas)


def conferir_cores(onde, aba, intervalo):
    """ERRO com fundo vermelho claro e ALERTA amarelo claro, só o fundo (fonte e número ficam
    os da célula); INFO sem regra."""
    lidas = []
    for formatacao in aba.conditional_formatting:
        for regra in formatacao.rules:
            dxf = regra.dxf
            fundo = dxf.fill.bgColor.rgb if dxf is not None and dxf.fill is not None else None
            outros = dxf is not None and (dxf.font is not None or dxf.numFmt is not None)
            lidas.append((str(formatacao.sqref), regra.type, regra.operator, tuple(regra.formula),
                          fundo, outros))
    esperadas = []
    if intervalo is not None:
        esperadas = [(intervalo, "cellIs", "equal", ('"ERRO"',), VERMELHO_CLARO, False),
                     (intervalo, "cellIs", "equal", ('"ALERTA"',), AMARELO_CLARO, False)]
    if sorted(lidas) != sorted(esperadas):
        falha(onde, "formatação condicional %r esperada, lida %r" % (esperadas, lidas))


def conferir_impressao(onde, aba, celulas):
    """Paisagem em A4, uma página de largura e quantas forem de altura, as linhas congeladas
    repetidas em cada página, o rodapé com a aba e a página, a área impressa e o cabeçalho."""
    linhas_repetidas = celulas.linhas_repetidas
    area = aba.print_area
    if isinstance(area, (list, tuple)):
        area = ",".join(area)
    area = area.split("!")[-1] if area else None
    if area != celulas.area:
        falha(onde, "área de impressão %r esperada, lida %r" % (celulas.area, area))
    cabecalho = (aba.oddHeader.left.text, aba.oddHeader.right.text)
    if cabecalho != (celulas.cabecalho or (None, None)):
        falha(onde, "cabeçalho %r esperado, lido %r" % (celulas.cabecalho, cabecalho))
    pagina = aba.page_setup
    ajuste = aba.sheet_properties.pageSetUpPr
    visto = dict(
        orientacao=pagina.orientation,
        papel=str(pagina.paperSize),
        ajustar=bool(ajuste is not None and ajuste.fitToPage),
        largura=1 if pagina.fitToWidth is None else int(pagina.fitToWidth),  # ausente vale 1
        altura=1 if pagina.fitToHeight is None else int(pagina.fitToHeight),  # ausente vale 1
        repetidas=aba.print_title_rows,
        rodape=(aba.oddFooter.left.text, aba.oddFooter.center.text, aba.oddFooter.right.text),
    )
    esperado = dict(orientacao="landscape", papel="9", ajustar=True, largura=1, altura=celulas.altura,
                    repetidas="$1:$%d" % linhas_repetidas,
                    rodape=("&A", None, "página &P de &N"))
    for chave, valor in esperado.items():
        if visto[chave] != valor:
            falha(onde, "impressão: %s %r esperado, lido %r" % (chave, valor, visto[chave]))


LETRAS = [chr(ord("A") + i) for i in range(26)]


def resumo(competencia, nfe, baldes, severidades, execucao=(), avisos=0, regras=(), cabecalho=None, totais=()):
    """severidades: [(quantidade, valor)] de ERRO, ALERTA e INFO; execucao: [(rótulo, valor)];
    regras: [(id, achados, nfe, valor, severidade ou None, título ou None)]."""
    celulas = Celulas(linhas_repetidas=1, cabecalho=cabecalho, altura=1)
    celulas.update({
        "A1": texto("conferix — relatório de conciliação", "titulo"),
        "A3": texto("Competência", "negrito"),
        "B3": texto(competencia),
        "A4": texto("NF-e analisadas", "negrito"),
        "B4": numero(nfe),
    })
    linha = 5
    if baldes is not None:
        celulas["A6"] = texto("Classificação em baldes", "negrito")
        for i, rotulo in enumerate(["  tradicionais", "  híbridas", "  só IBS/CBS"]):
            celulas["A%d" % (7 + i)] = texto(rotulo, "negrito")
            celulas["B%d" % (7 + i)] = numero(baldes[i])
        linha = 10
    linha += 1
    celulas["A%d" % linha] = texto("Achados", "cabecalho")
    celulas["B%d" % linha] = texto("Valor em risco", "cabecalho_moeda")
    for rotulo, (quantidade, valor) in zip(["ERRO", "ALERTA", "INFO"], severidades):
        linha += 1
        celulas["A%d" % linha] = texto("  %s (%d)" % (rotulo, quantidade), "negrito")
        celulas["B%d" % linha] = numero(valor, "moeda")
    celulas["A%d" % (linha + 2)] = texto(NOTA_VALOR)
    celulas["A%d" % (linha + 3)] = texto(NOTA_RTC)
    linha += 5
    celulas["A%d" % linha] = texto("Execução", "negrito")
    for rotulo, valor in execucao:
        linha += 1
        celulas["A%d" % linha] = texto("  " + rotulo, "negrito")
        celulas["B%d" % linha] = texto(valor)
    linha += 1
    celulas["A%d" % linha] = texto("Avisos (aba Avisos)", "negrito")
    celulas["B%d" % linha] = numero(avisos)
    if totais:
        linha += 2
        celulas["A%d" % linha] = texto("Totais do mês", "cabecalho")
        celulas["B%d" % linha] = texto("Emissão própria", "cabecalho_moeda")
        celulas["C%d" % linha] = texto("Recebidas", "cabecalho_moeda")
        for rotulo, propria, recebida, moeda in totais:
            linha += 1
            celulas["A%d" % linha] = texto(rotulo, "negrito")
            for letra, valor in (("B", propria), ("C", recebida)):
                if valor is not None:
                    celulas["%s%d" % (letra, linha)] = numero(valor, "moeda" if moeda else None)
    linha += 2
    for letra, nome in zip("ABCDEF", ["Por regra", "Achados", "NF-e", "Valor em risco", "Severidade", "Título"]):
        celulas["%s%d" % (letra, linha)] = texto(nome, "cabecalho_moeda" if letra == "D" else "cabecalho")
    for (regra, quantidade, nfes, valor, severidade, titulo) in regras:
        linha += 1
        celulas["A%d" % linha] = texto("  " + regra, "negrito")
        celulas["B%d" % linha] = numero(quantidade)
        celulas["C%d" % linha] = numero(nfes)
        celulas["D%d" % linha] = numero(valor, "moeda")
        if severidade is not None:
            celulas["E%d" % linha] = texto(severidade)
            celulas["F%d" % linha] = texto(titulo)
    return celulas


CABECALHOS_A = ["Chave", "Item", "Regra", "Severidade", "Mensagem", "Valor em risco", "Fonte",
                "Como corrigir", "Número", "Série", "Emissão", "Participante", "Valor da NF-e",
                "Linha na EFD", "Arquivo", "Código", "Descrição", "NCM", "CFOP"]
CABECALHOS_B = ["Chave", "Regra", "Severidade", "Mensagem", "Valor em risco", "Fonte",
                "Como corrigir", "Número", "Série", "Emissão", "Participante", "Valor da NF-e",
                "Linha na EFD", "Arquivo"]


def achados(titulo, linhas, com_item, extras=None, cabecalho=None):
    """linhas: (chave, item, regra, severidade, mensagem, valor, fonte); item e valor podem ser None.
    extras: {índice da linha: {cabeçalho: célula}} para as colunas de contexto e correção."""
    cabecalhos = CABECALHOS_A if com_item else CABECALHOS_B
    ultima_impressa = "F" if com_item else "E"
    celulas = Celulas(linhas_repetidas=3, cabecalho=cabecalho)
    ultima = 3 + max(len(linhas), 1)
    celulas.area = "$A$1:$%s$%d" % (ultima_impressa, ultima)
    if linhas:
        celulas.filtro = "A3:%s%d" % (LETRAS[len(cabecalhos) - 1], ultima)
        severidade = LETRAS[cabecalhos.index("Severidade")]
        # Intervalo de uma célula só se escreve como a célula.
        celulas.cores = "%s4" % severidade if ultima == 4 else "%s4:%s%d" % (severidade, severidade, ultima)
    celulas["A1"] = texto(titulo, "titulo")
    for i, nome in enumerate(cabecalhos):
        celulas[LETRAS[i] + "3"] = texto(nome, "cabecalho")
    if not linhas:
        celulas["A4"] = texto("sem achados")
    for n, (chave, item, regra, severidade, mensagem, valor, fonte) in enumerate(linhas):
        colunas = iter(LETRAS)
        r = str(4 + n)
        celulas[next(colunas) + r] = texto(chave)
        if com_item:
            coluna = next(colunas)
            if item is not None:
                celulas[coluna + r] = numero(item)
        celulas[next(colunas) + r] = texto(regra)
        celulas[next(colunas) + r] = texto(severidade)
        celulas[next(colunas) + r] = texto(mensagem, "quebra")
        coluna = next(colunas)
        if valor is not None:
            celulas[coluna + r] = numero(valor, "moeda")
        celulas[next(colunas) + r] = texto(fonte)
        for nome, celula in ((extras or {}).get(n) or {}).items():
            celulas[LETRAS[cabecalhos.index(nome)] + r] = celula
    return celulas


def classificacao(linhas, cabecalho=None):
    celulas = Celulas(linhas_repetidas=3, filtro="A3:C%d" % (3 + len(linhas)) if linhas else None,
                      area="$A$2", cabecalho=cabecalho)
    celulas.update({
        "A1": texto("Classificação de cada NF-e em balde", "titulo"),
        "A3": texto("Chave", "cabecalho"),
        "B3": texto("Balde", "cabecalho"),
        "C3": texto("Motivo", "cabecalho"),
    })
    for n, (chave, balde, motivo) in enumerate(linhas):
        r = str(4 + n)
        celulas["A" + r] = texto(chave)
        celulas["B" + r] = texto(balde)
        celulas["C" + r] = texto(motivo)
    return celulas


CABECALHOS_REGRAS = ["Regra", "Severidade", "Título", "Fonte", "Vigente desde", "Vigente até",
                     "Como corrigir", "Achados nesta execução"]
# Estreitas, para caberem numa página deitada sem redução: os nomes das colunas quebram.
LARGURAS_REGRAS = [13, 11, 26, 24, 11, 11, 38, 10]
LARGURAS_AVISOS = [22, 50, 120]


def regras(linhas, cabecalho=None):
    """linhas: (id, severidade, título, fonte, desde ou None, até ou None, como corrigir, achados)."""
    celulas = Celulas(linhas_repetidas=3, area="$A$1:$H$%d" % (3 + max(len(linhas), 1)), cabecalho=cabecalho)
    if linhas:
        celulas.filtro = "A3:H%d" % (3 + len(linhas))
        celulas.cores = "B4" if len(linhas) == 1 else "B4:B%d" % (3 + len(linhas))
    celulas["A1"] = texto("Regras do catálogo: o que cada uma confere e como corrigir", "titulo")
    for i, nome in enumerate(CABECALHOS_REGRAS):
        celulas[LETRAS[i] + "3"] = texto(nome, "cabecalho_quebra")
    celulas.alturas = {3: 45}
    for n, (regra, severidade, titulo, fonte, desde, ate, como, quantos) in enumerate(linhas):
        r = str(4 + n)
        celulas["A" + r] = texto(regra)
        celulas["B" + r] = texto(severidade)
        celulas["C" + r] = texto(titulo, "quebra")
        celulas["D" + r] = texto(fonte, "quebra")
        if desde is not None:
            celulas["E" + r] = desde
        if ate is not None:
            celulas["F" + r] = ate
        celulas["G" + r] = texto(como, "quebra")
        celulas["H" + r] = numero(quantos)
    return celulas


def avisos(linhas, cabecalho=None):
    """linhas: (tipo, origem, texto); origem vazia fica sem célula."""
    celulas = Celulas(linhas_repetidas=3, area="$A$2", cabecalho=cabecalho)
    if linhas:
        celulas.filtro = "A3:C%d" % (3 + len(linhas))
    celulas["A1"] = texto("Avisos da execução", "titulo")
    for letra, nome in zip("ABC", ["Tipo", "Origem", "Aviso"]):
        celulas[letra + "3"] = texto(nome, "cabecalho")
    if not linhas:
        celulas["A4"] = texto("sem avisos nesta execução")
    for n, (tipo, origem, aviso) in enumerate(linhas):
        r = str(4 + n)
        celulas["A" + r] = texto(tipo)
        if origem:
            celulas["B" + r] = texto(origem)
        celulas["C" + r] = texto(aviso, "quebra")
    return celulas


LARGURAS_A = [46, 6, 14, 11, 48, 16, 60, 100, 10, 6, 11, 40, 16, 10, 50, 14, 40, 10, 6]
LARGURAS_B = [46, 14, 11, 50, 16, 60, 100, 10, 6, 11, 40, 16, 10, 50]
TITULO_A = "Bloco A — auditoria do XML da NF-e"
TITULO_B = "Bloco B — conciliação NF-e × EFD"


def conferir_livro(pasta, programa, nome, abas_esperadas):
    """programa: "conferix <versão>", como o --version mostra."""
    caminho = os.path.join(pasta, nome)
    livro = openpyxl.load_workbook(caminho)
    propriedades = livro.properties
    if (propriedades.title, propriedades.description) != (TITULO_DOCUMENTO, programa):
        falha(nome, "propriedades %r esperadas, lidas %r" % (
            (TITULO_DOCUMENTO, programa), (propriedades.title, propriedades.description)))
    if livro.sheetnames != [a[0] for a in abas_esperadas]:
        falha(nome, "abas %r esperadas, lidas %r" % ([a[0] for a in abas_esperadas], livro.sheetnames))
        return
    for (titulo, celulas, larguras, congelada) in abas_esperadas:
        conferir_aba(nome, livro[titulo], celulas, larguras, congelada)


LARGURAS_RESUMO = [34, 16, 16, 16, 11, 60]


def cab(competencia):
    """Cabeçalho das páginas sem empresa: só a competência, à direita."""
    return (None, "competência " + competencia)


CAB_EMPRESA = ("Empresa && Filhos", "competência 2026-09")
C9 = cab("2026-09")


def main():
    pasta, programa = sys.argv[1], sys.argv[2]

    def conferir(nome, abas_esperadas):
        conferir_livro(pasta, programa, nome, abas_esperadas)

    # Erro: 0.125 + 1234.5 + 2.345 = 1236.970, arredondada a soma exata (as parcelas
    # arredondadas uma a uma dariam 1236.96). Info: só 2.355 tem valor -> 2.36.
    conferir("com-efd.xlsx", [
        ("Resumo", resumo("2026-09", 13, [1, 2, 1], [(3, 1236.97), (2, 150.0), (2, 2.36)],
                          execucao=[("Empresa", "Empresa & Filhos"), ("CNPJ", "12345678000199")],
                          avisos=2, totais=[("NF-e lidas", 12, 1, False), ("Σ vNF", 1000.0, None, True)],
                          regras=[
                              ("A-IBSCBS-001", 1, 1, 0.12, "ERRO", "Item sem IBS/CBS"),
                              ("B-LASTRO-001", 1, 1, 2.34, "ERRO", "Sem C100"),
                              ("A-CFOP-001", 1, 1, 1234.5, None, None),
                              ("A-TOTAL-002", 1, 1, 0, None, None),
                              ("B-BALDE-001", 1, 1, 0, None, None),
                              ("B-ESCRIT-001", 1, 1, 2.36, None, None),
                              ("B-TOTAL-001", 1, 1, 150.0, None, None),
                          ], cabecalho=CAB_EMPRESA),
         LARGURAS_RESUMO, "A2"),
        # Em ordem de severidade e, dentro dela, do maior valor em risco ao menor.
        ("Bloco A", achados(TITULO_A, [
            (K2, 3, "A-CFOP-001", "ERRO",
             "CFOP 5102 indica operação interna (idDest 1), mas o documento tem idDest 2",
             1234.5, "MOC 7.0"),
            (K1, 1, "A-IBSCBS-001", "ERRO", "item 1 de emitente CRT=3 sem grupo det/imposto/IBSCBS",
             0.12, "NT 2025.002 v1.30"),
            (K1, None, "A-TOTAL-002", "ALERTA",
             "grupo total/IBSCBSTot informado mas nenhum item tem IBS/CBS", None, "NT 2025.002 v1.30"),
        ], True, extras={0: {
            # Nota recebida pela empresa da EFD: o emitente.
            "Participante": texto("CNPJ 11222333000181 — Fornecedor"),
        }, 1: {
            # Nota da empresa: o destinatário.
            "Como corrigir": texto("Cadastre o IBS/CBS", "quebra"), "Número": numero(1), "Série": numero(1),
            "Emissão": data(2026, 9, 15), "Participante": texto("CNPJ 98765432000198 — Cliente"),
            "Valor da NF-e": numero(100.5, "moeda"), "Arquivo": texto("notas.zip/1.xml"),
            "Código": texto("P1"), "Descrição": texto("Caneta azul"), "NCM": texto("12345678"),
            "CFOP": texto("5102"),
        }}, cabecalho=CAB_EMPRESA), LARGURAS_A, "A4"),
        ("Bloco B", achados(TITULO_B, [
            (K2, None, "B-LASTRO-001", "ERRO",
             "NF-e " + K2 + " (híbrida) autorizada e sem documento na EFD da competência",
             2.34, "Ajuste SINIEF"),
            (K4, None, "B-TOTAL-001", "ALERTA", "VL_DOC 1150.00 do C100 diverge de vNF", 150.0,
             "Guia Prático EFD"),
            # Sem valor em risco, depois dos que têm.
            (K1, None, "B-ESCRIT-001", "INFO", "nota só IBS/CBS foi escriturada na EFD ICMS/IPI",
             2.36, "LC 214/2025"),
            (K3, None, "B-BALDE-001", "INFO",
             "nota só IBS/CBS ausente da EFD (ausência esperada) — 2/2 itens", None, "LC 214/2025"),
        ], False, extras={0: {
            "Como corrigir": texto("Escriture o C100", "quebra"), "Número": numero(2),
            "Emissão": data(2026, 9, 30), "Valor da NF-e": numero(2.34, "moeda"), "Linha na EFD": numero(12),
        }}, cabecalho=CAB_EMPRESA), LARGURAS_B, "A4"),
        ("Classificação", classificacao([
            (K1, "tradicional", "nenhum dos 3 itens tem grupo det/imposto/IBSCBS"),
            (K2, "híbrida", "3/3 itens com IBS/CBS e 1/3 com grupo ICMS — versa sobre ICMS"),
            (K3, "só IBS/CBS",
             "2/2 itens com IBS/CBS e nenhum grupo ICMS aplicável — exclusivo dos novos tributos"),
            (K4, "híbrida", "1/2 itens com IBS/CBS e 1/2 com grupo ICMS — versa sobre ICMS"),
        ], cabecalho=CAB_EMPRESA), [46, 12, 70], "A4"),
        ("Regras", regras([
            ("A-IBSCBS-001", "ERRO", "Item sem IBS/CBS", "NT", data(2026, 8, 3), None, "Cadastre o IBS/CBS", 1),
            ("B-LASTRO-001", "ERRO", "Sem C100", "Guia", None, None, "Escriture o C100", 1),
        ], cabecalho=CAB_EMPRESA), LARGURAS_REGRAS, "A4"),
        ("Avisos", avisos([
            ("arquivo ignorado", "notas/x.xml", "notas/x.xml ignorado (não é NF-e)"),
            ("outro período", "", "1 NF-e com emissão fora do período da EFD"),
        ], cabecalho=CAB_EMPRESA), LARGURAS_AVISOS, "A4"),
    ])

    # 0.005 arredonda para 0.00 (empate vai para o par).
    conferir("sem-efd.xlsx", [
        ("Resumo", resumo("(sem EFD — só Bloco A)", 2, None, [(0, 0), (1, 0), (1, 0)], regras=[
            ("A-CFOP-002", 1, 1, 0, None, None), ("A-IBSCBS-002", 1, 1, 0, None, None)]),
         LARGURAS_RESUMO, "A2"),
        ("Bloco A", achados(TITULO_A, [
            (K1, 2, "A-CFOP-002", "ALERTA",
             "CFOP 7101 é de operação com o exterior mas a UF do destinatário é SP", 0, "MOC 7.0"),
            (K3, 1, "A-IBSCBS-002", "INFO", 'IBSCBS/CST "1" fora do formato de 3 dígitos', None,
             "NT 2025.002"),
        ], True, extras={0: {
            # Sem EFD a empresa não é conhecida: fica o emitente, que corrige o cadastro.
            "Participante": texto("CNPJ 12345678000199 — Empresa & Filhos"),
        }}), LARGURAS_A, "A4"),
        ("Regras", regras([]), LARGURAS_REGRAS, "A4"),
        ("Avisos", avisos([]), LARGURAS_AVISOS, "A4"),
    ])

    conferir("sem-achados.xlsx", [
        ("Resumo", resumo("2026-10", 0, [0, 0, 0], [(0, 0), (0, 0), (0, 0)], cabecalho=cab("2026-10")),
         LARGURAS_RESUMO, "A2"),
        ("Bloco A", achados(TITULO_A, [], True, cabecalho=cab("2026-10")), LARGURAS_A, "A4"),
        ("Bloco B", achados(TITULO_B, [], False, cabecalho=cab("2026-10")), LARGURAS_B, "A4"),
        ("Classificação", classificacao([], cabecalho=cab("2026-10")), [46, 12, 70], "A4"),
        ("Regras", regras([], cabecalho=cab("2026-10")), LARGURAS_REGRAS, "A4"),
        ("Avisos", avisos([], cabecalho=cab("2026-10")), LARGURAS_AVISOS, "A4"),
    ])

    # Estouro da soma exata: refeita com parcelas de duas casas (Erro) e, acima do alcance
    # do decimal, em ponto flutuante (Alerta).
    maximo = 79228162514264337593543950335.0
    conferir("estouro.xlsx", [
        ("Resumo", resumo("(sem EFD — só Bloco A)", 2, None,
                          [(2, 10000000000.0), (2, 2 * maximo), (0, 0)],
                          regras=[("A-X", 4, 2, 10000000000.0 + 2 * maximo, None, None)]), LARGURAS_RESUMO, "A2"),
        ("Bloco A", achados(TITULO_A, [
            (K1, 2, "A-X", "ERRO", "valor alto", 10000000000.0, "f"),
            (K1, 1, "A-X", "ERRO", "escala longa", 0, "f"),
            (K2, 1, "A-X", "ALERTA", "máximo", maximo, "f"),
            (K2, 2, "A-X", "ALERTA", "máximo", maximo, "f"),
        ], True), LARGURAS_A, "A4"),
        ("Regras", regras([]), LARGURAS_REGRAS, "A4"),
        ("Avisos", avisos([]), LARGURAS_AVISOS, "A4"),
    ])

    # Abas de 5 linhas: as continuações repetem título, cabeçalho, larguras, painel, filtro,
    # cores e impressão; o Resumo soma todas. Erro: 1 + 2 + 8 + 16; Alerta: 4 + 32; Info: 64.
    def linha_a(chave, item, regra, severidade, mensagem, valor):
        return (chave, item, regra, severidade, mensagem, valor, "f")

    def linha_b(chave, regra, severidade, mensagem, valor):
        return (chave, None, regra, severidade, mensagem, valor, "f")

    conferir("continuacao.xlsx", [
        ("Resumo", resumo("2026-09", 3, [1, 1, 1], [(4, 27.0), (2, 36.0), (3, 64.0)], regras=[
            ("A-CFOP-001", 1, 1, 8.0, None, None), ("A-CFOP-002", 1, 1, 4.0, None, None),
            ("A-IBSCBS-001", 2, 1, 3.0, None, None), ("A-TOTAL-002", 1, 1, 0, None, None),
            ("B-BALDE-001", 1, 1, 0, None, None), ("B-ESCRIT-001", 1, 1, 64.0, None, None),
            ("B-LASTRO-001", 1, 1, 16.0, None, None), ("B-TOTAL-001", 1, 1, 32.0, None, None),
        ], cabecalho=cab("2026-09")), LARGURAS_RESUMO, "A2"),
        ("Bloco A", achados(TITULO_A, [
            linha_a(K3, 1, "A-CFOP-001", "ERRO", "a5", 8.0),
            linha_a(K1, 2, "A-IBSCBS-001", "ERRO", "a2", 2.0),
        ], True, cabecalho=C9), LARGURAS_A, "A4"),
        ("Bloco A (2)", achados(TITULO_A, [
            linha_a(K1, 1, "A-IBSCBS-001", "ERRO", "a1", 1.0),
            linha_a(K2, 1, "A-CFOP-002", "ALERTA", "a3", 4.0),
        ], True, cabecalho=C9), LARGURAS_A, "A4"),
        ("Bloco A (3)", achados(TITULO_A, [
            linha_a(K2, None, "A-TOTAL-002", "INFO", "a4", None),
        ], True, cabecalho=C9), LARGURAS_A, "A4"),
        ("Bloco B", achados(TITULO_B, [
            linha_b(K1, "B-LASTRO-001", "ERRO", "b1", 16.0),
            linha_b(K2, "B-TOTAL-001", "ALERTA", "b2", 32.0),
        ], False, cabecalho=C9), LARGURAS_B, "A4"),
        ("Bloco B (2)", achados(TITULO_B, [
            linha_b(K4, "B-ESCRIT-001", "INFO", "b4", 64.0),
            linha_b(K3, "B-BALDE-001", "INFO", "b3", None),
        ], False, cabecalho=C9), LARGURAS_B, "A4"),
        ("Classificação", classificacao([
            (K1, "tradicional", "c1"),
            (K2, "híbrida", "c2"),
        ], cabecalho=C9), [46, 12, 70], "A4"),
        ("Classificação (2)", classificacao([
            (K3, "só IBS/CBS", "c3"),
        ], cabecalho=C9), [46, 12, 70], "A4"),
        ("Regras", regras([], cabecalho=C9), LARGURAS_REGRAS, "A4"),
        ("Avisos", avisos([], cabecalho=C9), LARGURAS_AVISOS, "A4"),
    ])

    # Textos cortados: 32766 unidades UTF-16 e "…"; o corte nunca parte um caractere. O texto
    # de exatamente 32767 unidades fica inteiro.
    emoji = "\U0001F600"
    conferir("texto-longo.xlsx", [
        ("Resumo", resumo("2026-09", 3, [1, 0, 0], [(2, 0), (0, 0), (1, 0)], regras=[
            ("A-X", 2, 1, 0, None, None), ("B-X", 1, 1, 0, None, None)], cabecalho=cab("2026-09")),
         LARGURAS_RESUMO, "A2"),
        ("Bloco A", achados(TITULO_A, [
            (K1, 1, "A-X", "ERRO", "m" * 32766 + "…", None, "f"),
            (K1, 2, "A-X", "ERRO", emoji + "y" * 32764 + "…", None, "f"),
        ], True, cabecalho=C9), LARGURAS_A, "A4"),
        ("Bloco B", achados(TITULO_B, [
            (K2, None, "B-X", "INFO", "b" * 32767, None, "f"),
        ], False, cabecalho=C9), LARGURAS_B, "A4"),
        ("Classificação", classificacao([(K3, "tradicional", "é" * 32766 + "…")], cabecalho=C9), [46, 12, 70], "A4"),
        ("Regras", regras([], cabecalho=C9), LARGURAS_REGRAS, "A4"),
        ("Avisos", avisos([], cabecalho=C9), LARGURAS_AVISOS, "A4"),
    ])

    # Muitos achados: a ordem é a de uma ordenação estável por severidade e valor em risco
    # (o maior primeiro, sem valor por último), mesmo com os empates entre séries do temporário.
    severidades = ["INFO", "ERRO", "ALERTA"]
    chegada = [(i, severidades[i % 3], None if i % 7 == 0 else (i * 37) % 11 + 0.5) for i in range(14000)]
    ordem = {"ERRO": 0, "ALERTA": 1, "INFO": 2}
    esperada = [(i, s, v) for i, s, v in sorted(chegada, key=lambda a: (ordem[a[1]], -a[2] if a[2] is not None else math.inf))]
    livro = openpyxl.load_workbook(os.path.join(pasta, "muitos-achados.xlsx"), read_only=True)
    cabecalhos = [c.value for c in next(livro["Bloco A"].iter_rows(min_row=3, max_row=3))]
    colunas = [cabecalhos.index(n) for n in ("Severidade", "Mensagem", "Valor em risco")]
    def chegada_de(mensagem):
        return int(mensagem[:5]) if isinstance(mensagem, str) and mensagem[:5].isdigit() else mensagem
    lida = [(chegada_de(linha[colunas[1]]), linha[colunas[0]], linha[colunas[2]])
            for linha in livro["Bloco A"].iter_rows(min_row=4, values_only=True)]
    if lida != esperada:
        primeira = next((n for n, (a, b) in enumerate(zip(lida, esperada)) if a != b), min(len(lida), len(esperada)))
        falhas.append("muitos-achados.xlsx: %d linhas, a %d fora da ordem: %r em vez de %r" % (
            len(lida), primeira, lida[primeira:primeira + 1], esperada[primeira:primeira + 1]))

    for texto_falha in falhas:
        print("FALHA " + texto_falha)
    if falhas:
        print("%d divergência(s)" % len(falhas))
        return 1
    print("planilhas conferidas")
    return 0


if __name__ == "__main__":
    sys.exit(main())
