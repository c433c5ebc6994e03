
var adopt=function(){var list=document.adoptedStyleSheets;if(list.indexOf(sheet)<0)document.adoptedStyleSheets=list.concat([sheet]);};
adopt();document.addEventListener('DOMContentLoaded',adopt);

