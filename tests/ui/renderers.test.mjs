// The minutes and transcript renderers, loaded from the modules the page loads.

import assert from "node:assert/strict";
import { test } from "node:test";
import { markdown } from "../../ui/markdown.js";
import { transcript } from "../../ui/transcript.js";

// Checks `render(source)` against every [case name, source, expected HTML] row.
function table(render, rows) {
  for (const [name, source, expected] of rows) assert.equal(render(source), expected, name);
}

// A to-do's box as the renderer writes it, named by its state.
const DONE = '<span class="box" role="img" aria-label="완료"></span>';
const OPEN = '<span class="box" role="img" aria-label="할 일"></span>';

test("markdown renders the minutes' subset", () => {
  table(markdown, [
    ["headings h1-h3", "# 회의\n## 결정\n### 세부", "<h1>회의</h1><h2>결정</h2><h3>세부</h3>"],
    ["four hash signs are a paragraph", "#### 넷", "<p>#### 넷</p>"],
    ["a hash without white space is a paragraph", "#태그", "<p>#태그</p>"],
    ["done to-do, plain item, h2", "- [x] 끝냄\n* 항목\n## 다음", `<ul><li class="todo done">${DONE}끝냄</li><li>항목</li></ul><h2>다음</h2>`],
    ["open and capital-X to-dos", "- [ ] 할 일\n  * [X] 한 일", `<ul><li class="todo">${OPEN}할 일</li><li class="todo done">${DONE}한 일</li></ul>`],
    ["empty brackets alone are a plain item", "- [ ]", "<ul><li>[ ]</li></ul>"],
    ["brackets glued to text are a plain item", "- [x]붙음", "<ul><li>[x]붙음</li></ul>"],
    ["a blank line closes the list", "- 하나\n   \n- 둘", "<ul><li>하나</li></ul><ul><li>둘</li></ul>"],
    ["a paragraph closes the list", "- 하나\n문단", "<ul><li>하나</li></ul><p>문단</p>"],
    ["CRLF and trailing white space", "# 제목  \r\n문단\t\r\n", "<h1>제목</h1><p>문단</p>"],
    ["bold, shortest match", "**가** 그리고 **나**", "<p><b>가</b> 그리고 <b>나</b></p>"],
    ["four asterisks are no bold", "a **** b", "<p>a **** b</p>"],
    ["escaped before markup", '# <script>"x" & y</script>', "<h1>&lt;script&gt;&quot;x&quot; &amp; y&lt;/script&gt;</h1>"],
    ["bold around escaped text", "- **<i>**", "<ul><li><b>&lt;i&gt;</b></li></ul>"],
    ["nothing else is interpreted", "1. 하나\n[링크](http://x) _기울임_ `코드`", "<p>1. 하나</p><p>[링크](http://x) _기울임_ `코드`</p>"],
    ["quoted lines are one quote", "> 첫 줄\n>둘째 **줄**\n>\n> 셋째", "<blockquote><p>첫 줄</p><p>둘째 <b>줄</b></p><p>셋째</p></blockquote>"],
    ["a quote ends at a list, a heading or a blank line", "> 인용\n- 항목\n> 다시\n# 제목\n> 또\n\n문단",
     "<blockquote><p>인용</p></blockquote><ul><li>항목</li></ul><blockquote><p>다시</p></blockquote><h1>제목</h1>" +
     "<blockquote><p>또</p></blockquote><p>문단</p>"],
    ["a list ends at a quote", "- 항목\n> 인용", "<ul><li>항목</li></ul><blockquote><p>인용</p></blockquote>"],
    ["quoted text escaped, a quote sign inside is text", "> <b> & > 안", "<blockquote><p>&lt;b&gt; &amp; &gt; 안</p></blockquote>"],
    ["a greater-than sign inside a line is text", "3 > 2", "<p>3 &gt; 2</p>"],
    ["empty text", "", ""],
  ]);
});

// A line as the core sends it in read_meeting's `lines`.
const line = (time, speaker, text) => ({ time, speaker, text });

test("transcript marks time and speaker of the core's lines, other lines stay as they are", () => {
  table(transcript, [
    ["me", [line("00:01", "mic", "안녕하세요")], '<span class="ts">00:01</span>  <span class="me">나</span>  안녕하세요'],
    ["the other side", [line("1:02:03", "system", "네")], '<span class="ts">1:02:03</span>  <span class="you">상대</span>  네'],
    [
      "text and time escaped",
      [line("<b>", "system", 'a<b> & "c"')],
      '<span class="ts">&lt;b&gt;</span>  <span class="you">상대</span>  a&lt;b&gt; &amp; &quot;c&quot;',
    ],
    ["a line the core did not recognise, escaped", [line("", "", "[00:03] <철수>: 안녕")], "[00:03] &lt;철수&gt;: 안녕"],
    ["an unknown speaker code is no speaker", [line("00:04", "robot", "x")], "x"],
    [
      "lines joined with LF, white space kept",
      [line("00:01", "mic", "가"), line("", "", "  들여쓴 줄"), line("", "", "")],
      '<span class="ts">00:01</span>  <span class="me">나</span>  가\n  들여쓴 줄\n',
    ],
    ["no lines", [], ""],
  ]);
});
