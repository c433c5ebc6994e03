
var names=new Set(simple.split(' ')),hidden=new Set(),fresh=[];
var take=function(name){if(names.has(name)&&!hidden.has(name)){hidden.add(name);fresh.push(name);}};
var look=function(el){if(el.id)take('#'+el.id);var c=el.classList;if(c)for(var i=0;i<c.length;i++)take('.'+c[i]);};
var lookTree=function(node){if(node.nodeType!==1)return;look(node);var all=node.querySelectorAll('[id],[class]');for(var i=0;i<all.length;i++)look(all[i]);};
var insert=function(selector){try{sheet.insertRule(selector+'{display:none!important}',sheet.cssRules.length);return true;}catch(e){return false;}};
var flush=function(){if(!fresh.length)return;if(!insert(fresh.join(',')))fresh.forEach(insert);fresh=[];};
new MutationObserver(function(records){for(var r of records){if(r.type==='attributes')look(r.target);else for(var n of r.addedNodes)lookTree(n);}flush();}).observe(document,{subtree:true,childList:true,attributes:true,attributeFilter:['id','class']});
if(document.documentElement){lookTree(document.documentElement);flush();}

